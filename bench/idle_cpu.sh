#!/usr/bin/env bash
# The whole application's cost at rest: starts the built qze6502 on a virtual
# X display with SDL's dummy sound driver and the plain picture, lets the
# machine reach its prompt, then reads the process's CPU time from
# /proc/<pid>/stat over a window and prints it as % of one core.
#
#   bench/idle_cpu.sh [-m qz2|qz1|FILE.machine] [-b BUILD_DIR] [-a APP] [-w BOOT_SECONDS] [-s SECONDS]
#
# Other work on the host shares its cores: run it more than once.
set -euo pipefail
machine=qz2; build=build/release; app=; boot=10; seconds=20
while getopts "m:b:a:w:s:" o; do
  case $o in m) machine=$OPTARG;; b) build=$OPTARG;; a) app=$OPTARG;; w) boot=$OPTARG;; s) seconds=$OPTARG;; *) exit 2;; esac
done
[ -n "$app" ] || app=$build/qze6502
[ -x "$app" ] || { echo "no application at $app: build it first" >&2; exit 1; }
work=$(mktemp -d)
disp=":$((200 + RANDOM % 500))"
Xvfb "$disp" -screen 0 1280x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xpid=$!
apid=
cleanup() {
  [ -n "$apid" ] && kill "$apid" 2>/dev/null && wait "$apid" 2>/dev/null
  kill "$xpid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
sleep 1.5
# The QZ-2 boots from a copy of the card the build staged.
card=
if [ "$machine" = qz2 ]; then
  card=$(ls "$build"/machines/0.12/*.img 2>/dev/null | head -n 1 || true)
  [ -n "$card" ] && cp "$card" "$work/card.img" && card=$work/card.img
fi
env DISPLAY="$disp" SDL_AUDIODRIVER=dummy QZE_CRT=0 QZE_SUPPORT_DIR="$work/support" QZE_MACHINE="$machine" \
  ${card:+QZE_SD_IMAGE="$card"} "$app" >"$work/app.log" 2>&1 &
apid=$!
sleep "$boot"
kill -0 "$apid" 2>/dev/null || { echo "the application ended:" >&2; cat "$work/app.log" >&2; exit 1; }

# utime and stime, fields 14 and 15, count every thread's ticks; each
# thread's own are under task/.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "$1"; }
threads() {
  for t in /proc/"$apid"/task/*; do echo "$(basename "$t") $(ticks "$t/stat") $(cat "$t/comm" | tr ' ' _)"; done 2>/dev/null
}
hz=$(getconf CLK_TCK)
t0=$(date +%s.%N); c0=$(ticks /proc/$apid/stat); threads >"$work/before"
sleep "$seconds"
t1=$(date +%s.%N); c1=$(ticks /proc/$apid/stat); threads >"$work/after"
awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v m="$machine" \
  'BEGIN { printf "%s: %.1f%% of a core over %.1f s\n", m, 100 * c / hz / (t1 - t0), t1 - t0 }'
join "$work/before" "$work/after" | awk -v hz="$hz" -v s="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
  '$4 - $2 > 0 { printf "  %-16s %.1f%%\n", $3, 100 * ($4 - $2) / hz / s }'
