#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an
# optimised g++ build, and a clang++ build with AddressSanitizer and
# UndefinedBehaviorSanitizer that also runs the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
# The tests labelled gl draw with OpenGL: Mesa's software renderer on a
# virtual display. The others run without a display.
# Further arguments go to the run of the gl tests.
run_tests() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE gl
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L gl "$@"
}
fuzz_seconds=${QZE_FUZZ_SECONDS:-20}

echo "== optimised build (g++) =="
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DQZE_WERROR=ON
cmake --build build/release -j "$jobs"
run_tests build/release

echo "== sanitizer build (clang++, ASan + UBSan) =="
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQZE_WERROR=ON \
  -DQZE_SANITIZE=ON -DQZE_FUZZ=ON
cmake --build build/sanitize -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp
# Now and then, on a loaded host, LeakSanitizer's own tracer crashes at exit
# while Mesa's rasterizer threads are alive ("Tracer caught signal 11"), after
# the test has passed. Such a test runs once more; a real leak or fault fails
# both times.
run_tests build/sanitize --repeat until-pass:2

shopt -s nullglob
for fuzzer in build/sanitize/fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer"); name=${name#fuzz_}
  corpus=$(mktemp -d)
  [ -d "fuzz/${name}_corpus" ] && cp -r "fuzz/${name}_corpus/." "$corpus/"
  echo "== fuzzing $name for ${fuzz_seconds}s =="
  log=$(mktemp)
  set +e
  "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "$corpus" >"$log" 2>&1
  status=$?
  set -e
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    rm -rf "$corpus" "$log"
    echo "fuzzer $name failed"
    exit 1
  fi
  # The final coverage line and the run count; libFuzzer's dictionary advice
  # would push them out of view.
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$log" || tail -n 5 "$log"
  rm -rf "$corpus" "$log"
done
echo "All tests passed."
