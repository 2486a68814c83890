#!/usr/bin/env bash
# Installs what is missing, builds, and starts what the project can show so
# far. The desktop application does not exist yet: this starts the terminal
# front end on the Apple-1 machine with our hex monitor (Ctrl-] quits).
# Arguments go to the front end: [description [rom [labels]]].
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target qze-term
exec build/release/qze-term "$@"
