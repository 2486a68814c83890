#!/usr/bin/env bash
# Installs what is missing, builds, and starts what the project can show so
# far. The desktop application does not exist yet: this runs the emulation
# core's benchmarks, which drive the core's buses and processors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)"
for b in build/release/bench/bench_*; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
