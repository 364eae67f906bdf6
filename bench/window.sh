#!/usr/bin/env bash
# bench/window.sh [TREE]
# Measures the program as a user meets it, in a virtual X server: time from
# launch to the first shown window, resident memory of the idle window, and,
# with TREE, resident memory of the window showing the finished scan of TREE.
# For comparison it measures Baobab and Filelight the same way when they are
# installed (apt-get install baobab filelight).
# DUNMERE may name the program binary (default: build/dunmere).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
prog=${DUNMERE:-$here/build/dunmere}
tree=${1:-}
[ -x "$prog" ] || { echo "$prog: not built (cmake --build build --target dunmere)" >&2; exit 1; }
command -v xdotool >/dev/null && command -v Xvfb >/dev/null \
  || "$here/scripts/deps" xdotool

work=$(mktemp -d)
display=""
cleanup() {
  [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=":$(head -n1 "$work/display")"
export DISPLAY=$display
# Each program gets an empty settings and data folder, as on a first start.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Waits until the process has used no CPU for a second (its window is drawn and idle).
wait_idle() {
  local pid=$1 last=-1 cur
  for _ in $(seq 600); do
    cur=$(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo x)
    [ "$cur" = x ] && return
    [ "$cur" = "$last" ] && return
    last=$cur
    sleep 1
  done
}
# measure NAME CLASS COMMAND... : launch time and idle memory of one program.
measure() {
  local name=$1 class=$2; shift 2
  local start pid shown
  start=$(now_ms)
  "$@" >/dev/null 2>&1 &
  pid=$!
  shown=""
  for _ in $(seq 3000); do
    if xdotool search --onlyvisible --class "$class" >/dev/null 2>&1; then shown=$(now_ms); break; fi
    sleep 0.005
  done
  wait_idle "$pid"
  local kib
  kib=$(rss_kib "$pid")
  # The process of a launcher script may not be the one with the window.
  for child in $(pgrep -P "$pid" 2>/dev/null); do kib=$((kib + $(rss_kib "$child"))); done
  printf '%-34s %12s %12.1f\n' "$name" "$([ -n "$shown" ] && echo $((shown - start)) || echo '-')" \
    "$(awk -v k="$kib" 'BEGIN{print k/1024}')"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  sleep 0.5
}

printf '%-34s %12s %12s\n' program "to window ms" "RSS MiB"
measure "dunmere (idle)" '^dunmere$' "$prog"
if [ -n "$tree" ]; then
  measure "dunmere (showing $(basename "$tree"))" '^dunmere$' "$prog" "$tree"
fi
if command -v baobab >/dev/null; then
  measure "baobab (idle)" '[Bb]aobab' dbus-run-session -- baobab
fi
if command -v filelight >/dev/null; then
  measure "filelight (idle)" '[Ff]ilelight' dbus-run-session -- filelight
fi
