#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop application on the
# QZ-2 kit (or the machine named: qz1, qz2 or a .machine file). The
# application keeps its own copy of the QZDOS card the build made, so the
# card's changes never land in the build folder.
#
#   bash scripts/run.sh [qz1 | qz2 | path/to/machine.machine]
#   bash scripts/run.sh term [--] [description [rom [labels]]]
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
exec "$root/build/release/qze6502"
