#!/usr/bin/env bash
# Installs the Debian packages the build needs that this machine lacks.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  cc65 python3
  # library
  libcurl4-openssl-dev libssl-dev zlib1g-dev nlohmann-json3-dev libfmt-dev openssl
  # application
  qt6-base-dev qt6-svg-dev libqt6opengl6-dev libgl-dev libsdl2-dev libx11-dev xvfb xauth libgl1-mesa-dri
  # fixtures: SD card images, audio
  dosfstools mtools sox lame ffmpeg
  # the kits' text font is drawn from a public-domain console font
  console-setup-linux
  # the tests draw with DejaVu alone; the application carries its mono face
  fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
