#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on the
# QZ-2 kit (or the machine named: qz1, qz2 or a .machine file). When the build
# has made the QZDOS card and QZE_SD_IMAGE names none, that card goes in the
# SD slot, so a fresh machine boots QZDOS without the network.
#
#   bash scripts/run.sh [qz1 | qz2 | path/to/machine.machine]
#   bash scripts/run.sh term [description [rom [labels]]]
#
# "term" starts qze-term, the terminal front end, on the Apple-1 with our hex
# monitor or on the description given (Ctrl-] quits). Relative paths are
# taken from where the command is run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

if [ "${1:-}" = "term" ]; then
  shift
  cmake --build "$root/build/release" -j "$(nproc)" --target qze-term
  exec "$root/build/release/qze-term" "$@"
fi

cmake --build "$root/build/release" -j "$(nproc)" --target qze6502
if [ -n "${1:-}" ]; then
  export QZE_MACHINE="$1"
fi
if [ -z "${QZE_SD_IMAGE:-}" ]; then
  shopt -s nullglob
  cards=("$root"/build/release/machines/qzdos*.img "$root"/build/release/machines/*/qzdos*.img)
  if ((${#cards[@]})); then
    export QZE_SD_IMAGE="${cards[-1]}"
  fi
fi
exec "$root/build/release/qze6502"
