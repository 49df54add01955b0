#!/usr/bin/env python3
"""The zorv module's cost from Python, against the standard library's zlib
and lzma and, where installed, the lz4 and zstandard modules.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--corpus DIR] [--quick]

Per message: a link's encoder fed 64- and 200-octet lines cut from the
corpus's text, each pushed and flushed so the far end can decode it at once
(zorv: push + flush; zlib: compress + flush(Z_SYNC_FLUSH); zstd: compress +
flush(COMPRESSOBJ_FLUSH_BLOCK); lz4: a frame's compress + flush, which ends
the frame, as lz4 has no flush that keeps one going). Each figure is the
best of several runs of every message, as nanoseconds per message and
octets sent per message.

One shot: whole corpus files through zorv.encode_raw / decode_raw (and
zorv.compress / decompress when the module has them) against zlib level 1
and 6 and lzma preset 0, as MB/s of original octets and the ratio.

Prints a Markdown table for each; with no --corpus the corpus of
bench/run.sh is assembled in a temporary folder (bench/corpus.sh).
"""

import argparse
import lzma
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zlib

import zorv

try:
    import lz4.frame as lz4_frame
except ImportError:
    lz4_frame = None
try:
    import zstandard
except ImportError:
    zstandard = None

HERE = pathlib.Path(__file__).resolve().parent


def zorv_link():
    enc = zorv.Encoder()
    return lambda m: enc.push(m) + enc.flush()


def zlib_link(level):
    def make():
        c = zlib.compressobj(level)
        return lambda m: c.compress(m) + c.flush(zlib.Z_SYNC_FLUSH)
    return make


def zstd_link(level):
    def make():
        c = zstandard.ZstdCompressor(level=level).compressobj()
        return lambda m: c.compress(m) + c.flush(zstandard.COMPRESSOBJ_FLUSH_BLOCK)
    return make


def lz4_link():
    c = lz4_frame.LZ4FrameCompressor()
    return lambda m: c.begin() + c.compress(m) + c.flush()


def peers():
    out = [("zorv (P1 2048)", zorv_link), ("zlib -1", zlib_link(1)), ("zlib -6", zlib_link(6))]
    if zstandard:
        out += [("zstd -1", zstd_link(1)), ("zstd -3", zstd_link(3))]
    if lz4_frame:
        out += [("lz4 frame per message", lz4_link)]
    return out


def per_message(make, messages, runs):
    """Best ns per message over runs (a fresh link each run), and octets per message."""
    best, sent = float("inf"), 0
    for _ in range(runs):
        send = make()
        t0 = time.perf_counter_ns()
        sent = sum(len(send(m)) for m in messages)
        best = min(best, (time.perf_counter_ns() - t0) / len(messages))
    return best, sent / len(messages)


def one_shot_codecs():
    out = [("zorv encode_raw / decode_raw", zorv.encode_raw, zorv.decode_raw)]
    if hasattr(zorv, "compress"):
        out.append(("zorv compress / decompress (.zrv, threads=0)", zorv.compress, zorv.decompress))
        out.append(("zorv compress / decompress (.zrv, threads=1)",
                    lambda d: zorv.compress(d, threads=1), lambda d: zorv.decompress(d, threads=1)))
    out += [("zlib -1", lambda d: zlib.compress(d, 1), zlib.decompress),
            ("zlib -6", lambda d: zlib.compress(d, 6), zlib.decompress),
            ("lzma -0", lambda d: lzma.compress(d, preset=0), lzma.decompress)]
    return out


def best_time(f, arg, runs):
    best, result = float("inf"), None
    for _ in range(runs):
        t0 = time.perf_counter()
        result = f(arg)
        best = min(best, time.perf_counter() - t0)
    return best, result


def corpus_files(directory, quick):
    if directory:
        return sorted(p for p in pathlib.Path(directory).iterdir() if p.is_file())
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="zorv-py-bench."))
    sizes = ("262144 262144 524288 1048576 65536" if quick else "4194304 4194304 10485760 16777216 1048576")
    subprocess.run(["bash", "-c", f'source "{HERE}/corpus.sh" && assemble_corpus "{tmp}" {sizes}'],
                   check=True, stderr=subprocess.DEVNULL)
    return sorted(tmp.iterdir())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--corpus", help="folder of files (default: assemble the benchmark corpus)")
    parser.add_argument("--quick", action="store_true", help="small corpus, few runs: a smoke run")
    args = parser.parse_args()
    files = corpus_files(args.corpus, args.quick)
    runs = 2 if args.quick else 7
    text = next((f for f in files if f.name.startswith("text")), files[0]).read_bytes()

    print(f"zorv {zorv.__version__}, Python {sys.version.split()[0]}, {os.cpu_count()} cores\n")
    print("Per message, pushed and flushed (ns per message, octets sent per message; "
          "'x zlib -1': zlib -1's time over this one's, above 1 is faster):\n")
    print("| peer | 64 octets: ns | octets | x zlib -1 | 200 octets: ns | octets | x zlib -1 |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    count = 2000 if args.quick else 20000
    figures = {}
    for size in (64, 200):
        messages = [text[i : i + size] for i in range(0, min(len(text), size * count), size)]
        for name, make in peers():
            figures[name, size] = per_message(make, messages, runs)
    for name, _ in peers():
        cells = []
        for size in (64, 200):
            ns, octets = figures[name, size]
            cells += [f"{ns:.0f}", f"{octets:.1f}", f"{figures['zlib -1', size][0] / ns:.2f}"]
        print(f"| {name} | " + " | ".join(cells) + " |")

    print("\nOne shot (MB/s of original octets, best of the runs; ratio = original / compressed):\n")
    print("| file | codec | compress MB/s | decompress MB/s | ratio |")
    print("|---|---|---:|---:|---:|")
    for f in files:
        data = f.read_bytes()
        for name, compress, decompress in one_shot_codecs():
            tc, packed = best_time(compress, data, runs)
            td, back = best_time(decompress, packed, runs)
            assert back == data, f"{name} did not round-trip {f.name}"
            mb = len(data) / 1e6
            print(f"| {f.name} | {name} | {mb / tc:.1f} | {mb / td:.1f} | {len(data) / len(packed):.2f} |")


if __name__ == "__main__":
    main()
