#!/usr/bin/env bash
# bench/open.sh TREE [RUNS]
# Times opening a saved scan of TREE against a warm-cache scan of TREE itself:
# dunmere-scan saves the scan (plain JSON and zstd), then hyperfine times
# `dunmere-scan --no-preview TREE` (the scan), `dunmere-scan -f` on both files,
# and, reading the same plain file, `ncdu -f FILE -o /dev/null` (ncdu 1.x then
# streams the file through without building its tree, so this is its parser
# alone) and `gdu -f FILE -n -p -s` (gdu's non-interactive total: the import,
# then one line). Prints mean times, the ratio of each to the scan, and peak
# memory per entry from /usr/bin/time -v. Then it starts `ncdu -f FILE` and
# `gdu -f FILE` in a tmux pane and times them until their browser shows
# "Total disk usage" (polled every 20 ms), with the peak memory at that moment:
# the time a user waits for either tool to show the file.
# Make a tree with bench/make_tree.
# DUNMERE_SCAN may name the dunmere-scan binary (default: build/bench/dunmere-scan).
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 TREE [RUNS]" >&2
  exit 2
fi
tree=$1
runs=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
scan=${DUNMERE_SCAN:-$here/build/bench/dunmere-scan}
[ -d "$tree" ] || { echo "$tree: not a folder" >&2; exit 1; }
[ -x "$scan" ] || { echo "$scan: not built (cmake --build build --target dunmere-scan)" >&2; exit 1; }
"$here/scripts/deps" hyperfine ncdu gdu tmux time

work=$(mktemp -d)
socket=dunmere-open-$$
trap 'tmux -L "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
summary=$("$scan" --no-preview -o "$work/scan.json" "$tree")
"$scan" -f "$work/scan.json" -o "$work/scan.json.zst" >/dev/null
nodes=$(sed -n 's/.* nodes=\([0-9]*\).*/\1/p' <<<"$summary")
entries=$((nodes - 1))

names=("scan (dunmere-scan --no-preview)" "dunmere-scan -f scan.json" "dunmere-scan -f scan.json.zst"
       "ncdu -f scan.json -o /dev/null" "gdu -f scan.json -n -p -s")
commands=(
  "$(printf '%q --no-preview %q' "$scan" "$tree")"
  "$(printf '%q -f %q' "$scan" "$work/scan.json")"
  "$(printf '%q -f %q' "$scan" "$work/scan.json.zst")"
  "$(printf 'ncdu -0 -f %q -o /dev/null' "$work/scan.json")"
  "$(printf 'gdu -f %q -n -p -s' "$work/scan.json")"
)
args=()
for i in "${!names[@]}"; do args+=(-n "t$i" "${commands[$i]}"); done
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/times.csv" "${args[@]}" >"$work/hyperfine.log" 2>&1 \
  || { cat "$work/hyperfine.log" >&2; exit 1; }

echo "tree: $tree ($entries entries below the root; $summary)"
echo "files: $(stat -c %s "$work/scan.json") bytes JSON, $(stat -c %s "$work/scan.json.zst") bytes zstd; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s %8s %8s %10s %8s\n' run "mean s" "± s" "× scan" "peak MiB" "B/entry"
base=""
for i in "${!names[@]}"; do
  line=$(grep "^t$i," "$work/times.csv")
  IFS=, read -r _ mean stddev _ _ _ _ _ <<<"$line"
  [ -n "$base" ] || base=$mean
  /usr/bin/time -v -o "$work/rss" sh -c "exec ${commands[$i]} >/dev/null 2>&1" || true
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/rss")
  printf '%-34s %9.3f %8.3f %8.2f %10.1f %8.1f\n' "${names[$i]}" "$mean" "$stddev" \
    "$(awk -v m="$mean" -v b="$base" 'BEGIN{print m/b}')" \
    "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$(awk -v k="$kb" -v n="$entries" 'BEGIN{print k*1024/n}')"
done

# Time to the first screen of the interactive browsers.
tmux -L "$socket" new-session -d -s bench -x 160 -y 48 "sleep 100000"
shown() {  # NAME COMMAND...
  local name=$1
  shift
  local start now pid hwm
  start=$(date +%s.%N)
  tmux -L "$socket" respawn-pane -k -t bench "exec $(printf '%q ' "$@")"
  pid=$(tmux -L "$socket" display-message -p -t bench '#{pane_pid}')
  for _ in $(seq 3000); do
    if tmux -L "$socket" capture-pane -p -t bench | grep -q "Total disk usage"; then
      now=$(date +%s.%N)
      hwm=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status" 2>/dev/null || echo 0)
      printf '%-34s %9.3f %8s %8.2f %10.1f %8.1f\n' "$name" "$(awk -v a="$start" -v b="$now" 'BEGIN{print b-a}')" "" \
        "$(awk -v a="$start" -v b="$now" -v s="$base" 'BEGIN{print (b-a)/s}')" \
        "$(awk -v k="${hwm:-0}" 'BEGIN{print k/1024}')" "$(awk -v k="${hwm:-0}" -v n="$entries" 'BEGIN{print k*1024/n}')"
      return
    fi
    sleep 0.02
  done
  echo "$name: no screen within 60 s" >&2
}
shown "ncdu -f scan.json (first screen)" ncdu -f "$work/scan.json"
shown "gdu -f scan.json (first screen)" gdu -f "$work/scan.json"
