#!/usr/bin/env bash
# bench/peers.sh TREE [RUNS]
# Times a warm-cache scan of TREE by dunmere-scan (live preview on and off,
# two walkers fixed, one walker) against the bare two-thread walk of bench/floor_walk and
# against du, ncdu and gdu with hyperfine, measures each one's peak memory with
# /usr/bin/time -v, and prints one table. Make a tree with bench/make_tree.
# Cold caches and network shares: bench/cold.sh.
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

"$here/scripts/deps" hyperfine ncdu gdu time

# Entries below the root, for the per-entry memory figure.
summary=$("$scan" --no-preview "$tree")
nodes=$(sed -n 's/.* nodes=\([0-9]*\).*/\1/p' <<<"$summary")
entries=$((nodes - 1))

floor=$(dirname "$scan")/floor_walk
[ -x "$floor" ] || { echo "$floor: not built (cmake --build build --target floor_walk)" >&2; exit 1; }
names=("dunmere-scan" "dunmere-scan --no-preview" "dunmere-scan -j 2" "dunmere-scan -j 1" "floor_walk -j 2 (the floor)"
       "du -s --apparent-size" "ncdu -o /dev/null" "gdu -n -p -a")
# -j 2 fixes the count the default starts from: warm, the default must not
# add walkers, so the two rows agree.
commands=(
  "$(printf '%q %q' "$scan" "$tree")"
  "$(printf '%q --no-preview %q' "$scan" "$tree")"
  "$(printf '%q -j 2 %q' "$scan" "$tree")"
  "$(printf '%q -j 1 %q' "$scan" "$tree")"
  "$(printf '%q -j 2 %q' "$floor" "$tree")"
  "$(printf 'du -s --apparent-size %q' "$tree")"
  "$(printf 'ncdu -0 -o /dev/null %q' "$tree")"  # -0: no progress screen
  "$(printf 'gdu -n -p -a %q' "$tree")"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
args=()
for i in "${!names[@]}"; do args+=(-n "t$i" "${commands[$i]}"); done
hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$work/times.csv" "${args[@]}" >"$work/hyperfine.log" 2>&1 \
  || { cat "$work/hyperfine.log" >&2; exit 1; }

echo "tree: $tree ($entries entries below the root; $summary)"
printf '%-28s %9s %8s %8s %8s %10s %8s\n' tool "mean s" "± s" "user s" "sys s" "peak MiB" "B/entry"
for i in "${!names[@]}"; do
  line=$(grep "^t$i," "$work/times.csv")
  IFS=, read -r _ mean stddev _ user system _ _ <<<"$line"
  /usr/bin/time -v -o "$work/rss" sh -c "exec ${commands[$i]} >/dev/null 2>&1" || true
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/rss")
  printf '%-28s %9.3f %8.3f %8.3f %8.3f %10.1f %8.1f\n' "${names[$i]}" "$mean" "$stddev" "$user" "$system" \
    "$(awk -v k="$kb" 'BEGIN{print k/1024}')" "$(awk -v k="$kb" -v n="$entries" 'BEGIN{print k*1024/n}')"
done
