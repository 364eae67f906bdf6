#!/usr/bin/env bash
# bench/extents.sh [ENTRIES] [RUNS]
# The extent pass beside a warm scan of the same tree, on a btrfs image made
# here (needs root and loop devices; it runs in a private mount namespace, so
# nothing it mounts is seen outside). The tree is bench/make_tree's (ENTRIES,
# default 1,100,000: about a million files), on a file system mounted with
# compress=zstd; every fourth file is then a reflink of one of 16 seed files
# of 64 KiB of text (shared and compressed extents), the rest are sparse as
# make_tree leaves them. Prints, alternated in one hyperfine run, the scan
# alone and the scan followed by the pass (dunmere-scan --extents), the
# seconds each reports of itself over RUNS runs (default 5), and the peak
# memory of both from /usr/bin/time -v, with the references the pass kept.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "making and mounting an image needs root" >&2
  exit 1
fi
if [ -z "${DUNMERE_EXTENTS_NS:-}" ]; then
  exec env DUNMERE_EXTENTS_NS=1 unshare -m "$0" "$@"
fi
mount --make-rprivate /
entries=${1:-1100000}
runs=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/deps" hyperfine btrfs-progs python3
scan=${DUNMERE_SCAN:-$here/build/bench/dunmere-scan}
work=$(mktemp -d)
trap 'umount -l "$work/m" 2>/dev/null || true; rm -rf "$work"' EXIT
truncate -s 12G "$work/image"
mkfs.btrfs -q -f "$work/image" >/dev/null
mkdir "$work/m"
mount -o loop,compress=zstd "$work/image" "$work/m"
"$here/build/bench/make_tree" "$work/m/tree" "$entries" >/dev/null
python3 - "$work/m" <<'EOF'
import fcntl, os, sys
FICLONE = 0x40049409
root = sys.argv[1]
os.makedirs(root + "/seeds")
seeds = []
for i in range(16):
    path = f"{root}/seeds/{i}"
    with open(path, "wb") as f:
        f.write((f"seed {i} " * 8192).encode()[:65536])
    seeds.append(os.open(path, os.O_RDONLY))
os.sync()
n = 0
for folder, _, files in os.walk(root + "/tree"):
    for name in files:
        n += 1
        if n % 4:
            continue
        fd = os.open(os.path.join(folder, name), os.O_WRONLY | os.O_TRUNC)
        fcntl.ioctl(fd, FICLONE, seeds[n % 16])
        os.close(fd)
print(f"files={n} clones={n // 4}")
EOF
sync
echo "load before: $(uptime)"
"$scan" --no-preview "$work/m/tree" >/dev/null  # warms the caches
for i in $(seq "$runs"); do
  "$scan" --no-preview --extents "$work/m/tree" | tr '\n' ' ' | sed -e 's/.*seconds=\([0-9.]*\).*extents:.*refs=\([0-9]*\) seconds=\([0-9.]*\).*/scan=\1 pass=\3 refs=\2/'
  echo
done
hyperfine --warmup 1 --runs "$runs" "$scan --no-preview $work/m/tree" "$scan --no-preview --extents $work/m/tree"
for args in "" "--extents"; do
  /usr/bin/time -v "$scan" --no-preview $args "$work/m/tree" 2>&1 | grep -E "^extents|Maximum resident" | sed "s/^/${args:-scan}: /"
done
echo "load after: $(uptime)"
