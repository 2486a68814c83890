#!/usr/bin/env bash
# Installs what is missing, builds, and starts what the project can show so
# far. The desktop application does not exist yet: this starts the terminal
# front end on the Apple-1 machine with our hex monitor (Ctrl-] quits).
# Arguments go to the front end: [description [rom [labels]]]; relative paths
# are taken from where the command is run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target qze-term
exec "$root/build/release/qze-term" "$@"
