#!/usr/bin/env bash
# The jojodiff plug-in beside the zstd tool, and the diff and merge actions on whole packages
# (not part of the test command).
#
#   bash bench/diff_compare.sh [BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR defaults to build/ (configured and the needed targets built when missing). WORK_DIR
# defaults to a fresh mktemp -d directory, removed at the end unless KEEP=1.
#
# Corpus: a copy of /usr/include (regular files; of names that differ only in case the first
# in byte order is kept), packed as the base; the newer package has 300 text files edited (a
# few lines changed, a line added), 20 added and 20 removed. Besides, three large pairs made of
# concatenated headers (8, 40 and 160 MiB, edited the same way) show throughput away from
# process start-up; the last needs --memory for the tool (a reference above 128 MiB).
#
# Every edited pair is diffed and merged back by the plug-in (gen_diff_package plugin-pairs:
# one process, timing the plug-in with its file reads and writes) and by `zstd --single-thread
# -9 --patch-from=OLD NEW` / `zstd -d --patch-from=OLD` (wall time of each run; for the small
# pairs less the tool's start-up, timed on a pair of 1 KiB files). Large pairs: best of five.
# The table gives seconds and diff bytes with their ratios. Then CreateDiffPackage and
# ApplyDiffPackage run on the packages (zlib-compressed).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${1:-$ROOT/build}
GEN=$BUILD/packager/services/diff/gen_diff_package
PLUGIN=$BUILD/packager/app/plugins/jojodiff.so
if [[ ! -x $GEN || ! -f $PLUGIN ]]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$BUILD" --target gen_diff_package jojodiff
fi
command -v zstd >/dev/null || { echo "the zstd tool is required (apt-get install zstd)" >&2; exit 1; }
if [[ $# -ge 2 ]]; then W=$2; mkdir -p "$W"; else W=$(mktemp -d); fi
W=$(realpath "$W")
[[ ${KEEP:-0} == 1 || $# -ge 2 ]] || trap 'rm -rf "$W"' EXIT
LEVEL=-9  # the plug-in's level

python3 - "$W" <<'PY'
import os, random, shutil, sys
w = sys.argv[1]
base, newer, pairs = (os.path.join(w, n) for n in ("base_src", "newer_src", "pairs"))
shutil.rmtree(base, ignore_errors=True); shutil.rmtree(newer, ignore_errors=True)
shutil.rmtree(pairs, ignore_errors=True)
files = []
for d, dirs, names in os.walk("/usr/include"):
    dirs.sort()
    seen = set()
    for n in sorted(dirs + names):
        if n.lower() in seen:
            if n in dirs: dirs.remove(n)
            continue
        seen.add(n.lower())
        full = os.path.join(d, n)
        if n in names and os.path.isfile(full) and not os.path.islink(full):
            files.append(os.path.relpath(full, "/usr/include"))
files.sort()
for rel in files:
    for root in (base, newer):
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
    shutil.copyfile(os.path.join("/usr/include", rel), os.path.join(base, rel))
    shutil.copyfile(os.path.join("/usr/include", rel), os.path.join(newer, rel))
rng = random.Random(7)
def edit(data):
    lines = data.split(b"\n")
    for i in range(0, len(lines), max(1, len(lines) // 6)):
        lines[i] += b" /* edited %d */" % rng.randrange(10**6)
    return b"\n".join(lines) + b"\n/* added by the newer version */\n"
texts = [f for f in files if f.endswith(".h") and 4000 < os.path.getsize(os.path.join(base, f))]
edited = rng.sample(texts, 300)
os.makedirs(pairs)
with open(os.path.join(w, "pairs.txt"), "w") as listing:
    for i, rel in enumerate(edited):
        with open(os.path.join(base, rel), "rb") as f: data = f.read()
        with open(os.path.join(newer, rel), "wb") as f: f.write(edit(data))
        listing.write("%s\t%s\n" % (os.path.join(base, rel), os.path.join(newer, rel)))
    rest = [f for f in files if f not in edited]
    for rel in rng.sample(rest, 20): os.remove(os.path.join(newer, rel))
    for i in range(20):
        with open(os.path.join(newer, "added_%d.h" % i), "wb") as f:
            f.write(b"/* new header %d */\n" % i * (100 + i))
    blob = b"".join(open(os.path.join(base, f), "rb").read() for f in files)
    for mib in (8, 40, 160):
        data = (blob * (1 + (mib << 20) // len(blob)))[:mib << 20]
        old, new = os.path.join(pairs, "big%d.old" % mib), os.path.join(pairs, "big%d.new" % mib)
        with open(old, "wb") as f: f.write(data)
        with open(new, "wb") as f: f.write(edit(data))
        listing.write("%s\t%s\n" % (old, new))
PY

python3 - "$W" "$GEN" "$PLUGIN" "$LEVEL" <<'PY'
import os, subprocess, sys, time
w, gen, plugin, level = sys.argv[1:5]
pairs = [line.rstrip("\n").split("\t") for line in open(os.path.join(w, "pairs.txt"))]
small, big = pairs[:-3], pairs[-3:]

def wall(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

def memory(old):
    return ["--memory=2048MB"] if os.path.getsize(old) > (128 << 20) else []

def tool_pair(old, new):
    frame, out = os.path.join(w, "tool.zst"), os.path.join(w, "tool.out")
    d = wall(["zstd", "-q", "-f", "--single-thread", level, "--patch-from=" + old, new, "-o", frame])
    m = wall(["zstd", "-q", "-f", "-d"] + memory(old) + ["--patch-from=" + old, frame, "-o", out])
    assert open(out, "rb").read() == open(new, "rb").read(), new
    return d, m, os.path.getsize(frame)

def ours(listing):
    out_dir = os.path.join(w, "ours")
    os.makedirs(out_dir, exist_ok=True)
    r = subprocess.run([gen, "plugin-pairs", plugin, listing, out_dir], capture_output=True,
                       text=True, check=True)
    f = r.stdout.split()
    return float(f[1]), float(f[3]), int(f[5])

def best(runs):
    return tuple(min(x) for x in zip(*runs))

row = "%-26s %9.3f %9.3f %6.2f %9.3f %9.3f %6.2f %10d %10d %6.3f"
print("%-26s %9s %9s %6s %9s %9s %6s %10s %10s %6s" % ("pair", "diff_ours", "diff_tool", "ratio",
      "merge_ours", "merge_tool", "ratio", "bytes_ours", "bytes_tool", "ratio"))
for old, new in big:
    listing = os.path.join(w, "one.txt")
    open(listing, "w").write("%s\t%s\n" % (old, new))
    o = best([ours(listing) for _ in range(5)])
    t = best([tool_pair(old, new) for _ in range(5)])
    print(row % (os.path.basename(new), o[0], t[0], o[0] / t[0], o[1], t[1], o[1] / t[1], o[2],
                 t[2], o[2] / t[2]))

# Small pairs: the tool runs once per pair, so its process start-up (timed on a pair of equal
# 1 KiB files) is taken off; ours run in one process.
tiny_old, tiny_new = os.path.join(w, "tiny.old"), os.path.join(w, "tiny.new")
for path in (tiny_old, tiny_new):
    open(path, "wb").write(bytes(range(256)) * 4)
start_d, start_m, _ = best([tool_pair(tiny_old, tiny_new) for _ in range(30)])
listing = os.path.join(w, "small.txt")
open(listing, "w").write("".join("%s\t%s\n" % tuple(p) for p in small))
ours(listing)
o = best([ours(listing) for _ in range(5)])
tool_runs = [tool_pair(old, new) for old, new in small]  # warm
tool_runs = [tool_pair(old, new) for old, new in small]
t_d = sum(r[0] for r in tool_runs) - len(small) * start_d
t_m = sum(r[1] for r in tool_runs) - len(small) * start_m
t_b = sum(r[2] for r in tool_runs)
print(row % ("%d edited headers" % len(small), o[0], t_d, o[0] / t_d, o[1], t_m, o[1] / t_m, o[2],
             t_b, o[2] / t_b))
print("(the tool's start-up, %.1f ms a run, taken off its %d small runs)" % (start_d * 1000,
      len(small)))
PY

rm -f "$W"/base.zpk "$W"/newer.zpk "$W"/diff.zpk "$W"/applied.zpk
"$GEN" pack "$W/base_src" "$W/base.zpk" >/dev/null
"$GEN" pack "$W/newer_src" "$W/newer.zpk" >/dev/null
echo
echo "packages: base $(stat -c %s "$W/base.zpk") bytes, newer $(stat -c %s "$W/newer.zpk") bytes"
out=$("$GEN" diff default "$W/base.zpk" "$W/newer.zpk" "$W/diff.zpk" 2>/dev/null)
echo "CreateDiffPackage: $(echo "$out" | awk '/^seconds/{print $2}') s, diff package $(stat -c %s "$W/diff.zpk") bytes ($(echo "$out" | tail -1))"
out=$("$GEN" apply default "$W/base.zpk" "$W/diff.zpk" "$W/applied.zpk" 2>/dev/null)
echo "ApplyDiffPackage: $(echo "$out" | awk '/^seconds/{print $2}') s ($(echo "$out" | tail -1))"
out=$("$GEN" merge "$W/base.zpk" "$W/applied.zpk" 2>/dev/null)
same=no; cmp -s "$W/applied.zpk" "$W/newer.zpk" && same=yes
echo "merge from the base: $out; equal to the newer package: $same"
