#!/usr/bin/env bash
# bench/cold.sh TREE [RUNS]
# The first scan a user meets: the page cache, dentries and inodes dropped
# before every run (needs root). One alternated hyperfine run of dunmere-scan
# with its default walkers (the count follows the waits), with two walkers
# fixed, and the floor walk over 2, 4, 8, 16 and 32 threads, so that the
# ratios hold even while the machine's speed drifts. DUNMERE_SCAN_BEFORE may
# name an older dunmere-scan to time beside it; DROP=2 keeps the page cache
# and drops only dentries and inodes (for bench/slow_fs, whose backing folder
# stays warm, as a server's cache would). du, ncdu and gdu run beside them
# with the flags bench/peers.sh gives them (PEERS=0 leaves them out);
# FLOORS names the floor's thread counts (default "2 4 8 16 32"; on the slow
# share -j 2 alone takes minutes). Prints hyperfine's table and `uptime` before
# and after: other builds on the machine move these figures more than anything
# measured.
set -euo pipefail
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 TREE [RUNS]" >&2
  exit 2
fi
tree=$1
runs=${2:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
# The tools of the benchmark (fuse3 and libfuse3-dev for bench/slow_fs).
"$here/scripts/deps" hyperfine fuse3 libfuse3-dev ncdu gdu
scan=${DUNMERE_SCAN:-$here/build/bench/dunmere-scan}
floor=$(dirname "$scan")/floor_walk
drop=${DROP:-3}
[ "$(id -u)" -eq 0 ] || { echo "dropping caches needs root" >&2; exit 1; }
[ -d "$tree" ] || { echo "$tree: not a folder" >&2; exit 1; }
[ -x "$scan" ] && [ -x "$floor" ] || { echo "build dunmere-scan and floor_walk first" >&2; exit 1; }

cmds=(-n "dunmere-scan" "$(printf '%q --no-preview %q' "$scan" "$tree")"
      -n "dunmere-scan -j 2" "$(printf '%q --no-preview -j 2 %q' "$scan" "$tree")")
if [ -n "${DUNMERE_SCAN_BEFORE:-}" ]; then
  cmds+=(-n "dunmere-scan (before)" "$(printf '%q --no-preview %q' "$DUNMERE_SCAN_BEFORE" "$tree")")
fi
for j in ${FLOORS:-2 4 8 16 32}; do cmds+=(-n "floor_walk -j $j" "$(printf '%q -j %d %q' "$floor" "$j" "$tree")"); done
if [ "${PEERS:-1}" = 1 ]; then
  cmds+=(-n "du -s -x" "$(printf 'du -s -x %q' "$tree")"
         -n "ncdu -0 -o /dev/null" "$(printf 'ncdu -0 -o /dev/null %q' "$tree")"
         -n "gdu -n -p -a" "$(printf 'gdu -n -p -a %q' "$tree")")
fi
uptime
hyperfine -N --style basic --runs "$runs" --prepare "sh -c 'sync; echo $drop > /proc/sys/vm/drop_caches'" "${cmds[@]}"
uptime
