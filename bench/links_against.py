#!/usr/bin/env python3
"""Many links against an older revision, in one run.

Builds bench/links_bench and bench/links_compare of this tree and of REV
(exported with git archive into a folder outside the tree, built there), or
takes a ready build folder for either side. Then runs both sides in turn,
the older first in one round and the newer first in the next, pinned to one
core, for several rounds, and prints per link count the median MB/s
(encode + decode) of each side and the median of the per-round ratios
(new / old), for links_bench one link at a time and in batches of 16, and
for links_compare's zorv rows.

    python3 bench/links_against.py REV [--old-build DIR] [--new-build DIR]
        [--rounds 5] [--core 12] [--links 1,100,1000,10000]
        [--bench-args "--total-mb 32 --min-link-kb 16"] [--no-compare]

The harness is the same on both sides: the sources of links_bench and
links_compare (and the headers they include from bench/) are this tree's,
copied over REV's before its build, so that only the library differs.
With --old-build DIR, DIR/bench/links_bench and DIR/bench/links_compare
are used as they are (built from this harness, or from one that takes the
same options). links_compare's data are read anew by every run (/var/log,
/usr/include, /proc readings), so its two sides see nearly, not exactly,
the same telemetry lines; links_bench's data are generated, the same on
both sides.
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HARNESS = ["bench/links_bench.cpp", "bench/links_compare.cpp", "bench/bench_data.h", "bench/telemetry_line.h"]
COMPARE_ROWS = ["zorv P1=2048", "zorv P1=2048 batch 16", "zorv P1=2048 batch 16 huge"]
BENCH_MODES = [("one by one", []), ("batch 16", ["--batch", "16"])]


def say(*words):
    print(*words, file=sys.stderr, flush=True)


def build(source, build_dir, jobs):
    say(f"building links_bench and links_compare of {source} in {build_dir}")
    generator = ["-G", "Ninja"] if shutil.which("ninja") and not os.path.exists(
        os.path.join(build_dir, "CMakeCache.txt")) else []
    subprocess.run(["cmake", "-S", source, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
                    "-DZORV_BUILD_TESTS=OFF", "-DZORV_BUILD_PROGRAMS=OFF", "-DZORV_BUILD_BENCHMARKS=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", "links_bench", "links_compare"],
                   check=True, stdout=subprocess.DEVNULL)


def export_revision(rev, dest):
    """REV's tree in dest, with this tree's harness over it."""
    if os.path.exists(dest):
        shutil.rmtree(dest)
    os.makedirs(dest)
    archive = subprocess.run(["git", "-C", REPO, "archive", rev], check=True, stdout=subprocess.PIPE).stdout
    subprocess.run(["tar", "-x", "-C", dest], input=archive, check=True)
    for f in HARNESS:
        shutil.copyfile(os.path.join(REPO, f), os.path.join(dest, f))


def run_pinned(core, argv):
    r = subprocess.run(["taskset", "-c", str(core), *argv], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                       text=True)
    if r.returncode != 0:
        raise SystemExit(f"links_against: {' '.join(argv)} failed (status {r.returncode}): a stream did not "
                         "decode to its input, or the program does not take these options")
    return r.stdout


def bench_figure(out):
    """MB/s of links_bench's single table row."""
    rows = [line for line in out.splitlines() if re.match(r"^\| [0-9]", line)]
    return float(rows[0].split("|")[3])


def compare_figures(out, links):
    """{(row, links): MB/s} from links_compare's encode + decode table."""
    table = out.split("## Many links, encode + decode", 1)[1]
    figs = {}
    for line in table.splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if cells[0] in COMPARE_ROWS:
            for n, v in zip(links, cells[1:]):
                figs[(cells[0], n)] = float(v)
    return figs


def print_table(title, keys, old, new):
    print(f"## {title}\n")
    print("| links | calls | old MB/s | new MB/s | new / old | min-max |")
    print("|---:|---|---:|---:|---:|---:|")
    for what, n in keys:
        ratios = sorted(b / a for a, b in zip(old[(what, n)], new[(what, n)]))
        print(f"| {n:,} | {what} | {statistics.median(old[(what, n)]):.1f} | "
              f"{statistics.median(new[(what, n)]):.1f} | {statistics.median(ratios):.2f} | "
              f"{ratios[0]:.2f}-{ratios[-1]:.2f} |")
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("rev", nargs="?", help="the older revision (not needed with --old-build)")
    ap.add_argument("--old-build", help="a ready build of the older side, or where to build REV")
    ap.add_argument("--new-build", default=os.path.join(REPO, "build-links-release"))
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--core", type=int, default=12)
    ap.add_argument("--links", default="1,100,1000,10000")
    ap.add_argument("--bench-args", default="", help="more options for links_bench")
    ap.add_argument("--no-compare", action="store_true", help="links_bench only")
    ap.add_argument("--jobs", type=int, default=3)
    a = ap.parse_args()
    links = [int(n) for n in a.links.split(",")]

    if a.rev:
        old_build = a.old_build or os.path.join(tempfile.gettempdir(), "zorv-against-" + a.rev)
        source = old_build + "-src"
        export_revision(a.rev, source)
        build(source, old_build, a.jobs)
    elif a.old_build:
        old_build = a.old_build
    else:
        ap.error("give REV or --old-build DIR")
    build(REPO, a.new_build, a.jobs)
    sides = {"old": old_build, "new": a.new_build}
    for side, build_dir in sides.items():
        for program in ("links_bench", "links_compare"):
            if not os.access(os.path.join(build_dir, "bench", program), os.X_OK):
                raise SystemExit(f"links_against: no bench/{program} in {build_dir} ({side} side): build it "
                                 "with -DZORV_BUILD_BENCHMARKS=ON, or give REV to build it here")

    bench = {"old": {}, "new": {}}
    compare = {"old": {}, "new": {}}
    extra = a.bench_args.split()
    for r in range(a.rounds):
        order = ["old", "new"] if r % 2 == 0 else ["new", "old"]
        for n in links:
            for what, mode in BENCH_MODES:
                for side in order:
                    say(f"round {r + 1}/{a.rounds}: {side} links_bench, {n} links, {what}")
                    out = run_pinned(a.core, [os.path.join(sides[side], "bench/links_bench"), "--links", str(n),
                                              "--flush", "1", "--chunk", "64", "--repeat", "1", *mode, *extra])
                    bench[side].setdefault((what, n), []).append(bench_figure(out))
        if a.no_compare:
            continue
        for side in order:
            say(f"round {r + 1}/{a.rounds}: {side} links_compare, zorv rows")
            out = run_pinned(a.core, [os.path.join(sides[side], "bench/links_compare"), "--coders",
                                      ",".join(COMPARE_ROWS), "--links", a.links, "--threads", "0"])
            for key, v in compare_figures(out, links).items():
                compare[side].setdefault(key, []).append(v)

    print(f"# Many links: {a.rev or old_build} (old) against this tree (new)\n")
    print(f"One run of each side per round, {a.rounds} rounds, the sides alternating which goes first, pinned "
          f"to core {a.core}; 64-octet pushes with a flush after each, round-robin over the links, encode + "
          f"decode. Medians; new / old is the median of the rounds' ratios, min-max their spread.\n")
    print_table("links_bench" + (f" ({a.bench_args})" if a.bench_args else ""),
                [(w, n) for n in links for w, _ in BENCH_MODES], bench["old"], bench["new"])
    if not a.no_compare:
        print_table("links_compare, zorv rows", [(w, n) for n in links for w in COMPARE_ROWS], compare["old"],
                    compare["new"])


if __name__ == "__main__":
    main()
