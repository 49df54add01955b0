#!/usr/bin/env bash
# zorv's figures: wall-time speed of zorv -T0 and zorv -T1 against lz4 -1,
# zstd -1 -T0 and gzip -1, compressing and decompressing the corpus of
# bench/run.sh; the ratio lost to framing (the container against one whole
# stream of the same parameters); and peak memory by thread count. All from
# one run, each speed also as a ratio to the peer's in the same run.
#
#   bash bench/zorv_bench.sh [--quick] [--out FILE] [--build DIR] [--runs N]
#
#   --quick      a small corpus and 3 runs, to see that it works
#   --out FILE   the Markdown report (default bench/results/zorv.md)
#   --build DIR  build folder for the release program (default build-bench-release)
#   --runs N     timed runs per command (default 10)
#
# Missing Debian packages are installed with apt-get (as root, or through sudo).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
out=$repo/bench/results/zorv.md
build=$repo/build-bench-release
runs=10
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; runs=3 ;;
    --out) out=$2; shift ;;
    --build) build=$2; shift ;;
    --runs) runs=$2; shift ;;
    -h|--help) sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "zorv_bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"
ensure_packages hyperfine lz4 zstd gzip time jq cmake g++ libcli11-dev libxxhash-dev

say "building zorv in $build"
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j --target zorv_program >/dev/null
zorv=$build/zorv

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-figures.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/corpus.sh
. "$repo/bench/corpus.sh"
if [ "$quick" = 1 ]; then
  assemble_corpus "$work/corpus" $((256 * 1024)) $((256 * 1024)) $((512 * 1024)) $((1024 * 1024)) $((64 * 1024))
else
  assemble_corpus "$work/corpus" $((4 * 1024 * 1024)) $((4 * 1024 * 1024)) $((10 * 1024 * 1024)) \
    $((64 * 1024 * 1024)) $((256 * 1024))
fi
files=(text.txt headers.h binary.elf mix.bin)

# Tools by name: how each compresses FILE to standard output, how it
# decompresses, and the suffix of its output.
tools=("zorv -T0" "zorv -T1" "lz4 -1" "zstd -1 -T0" "gzip -1")
declare -A enc=(["zorv -T0"]="$zorv -T0 -c" ["zorv -T1"]="$zorv -T1 -c" ["lz4 -1"]="lz4 -1 -c"
                ["zstd -1 -T0"]="zstd -q -1 -T0 -c" ["gzip -1"]="gzip -1 -c")
declare -A dec=(["zorv -T0"]="$zorv -d -T0 -c" ["zorv -T1"]="$zorv -d -T1 -c" ["lz4 -1"]="lz4 -d -c"
                ["zstd -1 -T0"]="zstd -q -d -c" ["gzip -1"]="gzip -d -c")
declare -A suffix=(["zorv -T0"]=zrv ["zorv -T1"]=zrv1 ["lz4 -1"]=lz4 ["zstd -1 -T0"]=zst ["gzip -1"]=gz)

size_of() { stat -c %s "$1"; }
# The median wall time in seconds of a command writing its output to $2.
median_time() {
  # shellcheck disable=SC2086 # $1 is a command with its options
  hyperfine -N --style none --warmup 1 --runs "$runs" --output "$2" --export-json "$work/t.json" "$1" >/dev/null
  jq -r '.results[0].median' "$work/t.json"
}
mbps() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.1f", b / t / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

declare -A size speed_enc speed_dec
for f in "${files[@]}"; do
  in=$work/corpus/$f
  for t in "${tools[@]}"; do
    c=$work/$f.${suffix[$t]}
    # shellcheck disable=SC2086
    ${enc[$t]} "$in" >"$c"
    # shellcheck disable=SC2086
    ${dec[$t]} "$c" | cmp -s - "$in" || { echo "zorv_bench.sh: $t does not restore $f" >&2; exit 1; }
    size[$f,$t]=$(size_of "$c")
    say "timing $t on $f"
    speed_enc[$f,$t]=$(mbps "$(size_of "$in")" "$(median_time "${enc[$t]} $in" "$work/timed")")
    speed_dec[$f,$t]=$(mbps "$(size_of "$in")" "$(median_time "${dec[$t]} $c" "$work/timed")")
  done
  "$zorv" --raw -c "$in" >"$work/$f.cmp"
  size[$f,stream]=$(size_of "$work/$f.cmp")
done

# Peak resident memory by thread count, compressing and decompressing mix.bin.
threads_list=(1 2 4 8 "$(nproc)")
declare -A rss_enc rss_dec
for n in "${threads_list[@]}"; do
  /usr/bin/time -f %M -o "$work/m" "$zorv" -T"$n" -c "$work/corpus/mix.bin" >"$work/m.zrv"
  rss_enc[$n]=$(tail -n 1 "$work/m")
  /usr/bin/time -f %M -o "$work/m" "$zorv" -d -T"$n" -c "$work/m.zrv" >/dev/null
  rss_dec[$n]=$(tail -n 1 "$work/m")
done

mkdir -p "$(dirname "$out")"
{
  echo "# zorv figures"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC'); revision $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
  echo "- machine: $(nproc) CPUs; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
  echo "- tools: $(hyperfine --version); $(lz4 --version 2>&1 | head -n 1 | sed 's/^\*\*\* //; s/ \*\*\*$//'); $(zstd --version | head -n 1); $(gzip --version | head -n 1)"
  echo "- MB = 10^6 bytes. Speed: original bytes per second of wall time, median of $runs runs (hyperfine without a shell, so process start is included), output to a file. zorv with its defaults: P1=2048 P2=32 P3=8, frames of 512 KiB, and 256 KiB for a file under 8 MiB."
  echo "- \"x peer\": zorv -T0's speed divided by the peer's, same file, same run; above 1 means zorv is faster."
  echo
  for f in "${files[@]}"; do
    bytes=$(size_of "$work/corpus/$f")
    echo "## $f ($bytes bytes)"
    echo
    echo "| tool | ratio | compress MB/s | zorv -T0 x this | decompress MB/s | zorv -T0 x this |"
    echo "|---|---:|---:|---:|---:|---:|"
    for t in "${tools[@]}"; do
      echo "| $t | $(ratio "$bytes" "${size[$f,$t]}") | ${speed_enc[$f,$t]} | $(ratio "${speed_enc[$f,zorv -T0]}" "${speed_enc[$f,$t]}") | ${speed_dec[$f,$t]} | $(ratio "${speed_dec[$f,zorv -T0]}" "${speed_dec[$f,$t]}") |"
    done
    echo
    echo "Framing: container ratio $(awk -v b="$bytes" -v s="${size[$f,zorv -T0]}" 'BEGIN { printf "%.4f", b / s }') against one whole stream $(awk -v b="$bytes" -v s="${size[$f,stream]}" 'BEGIN { printf "%.4f", b / s }'): $(awk -v c="${size[$f,zorv -T0]}" -v s="${size[$f,stream]}" 'BEGIN { printf "%.2f", 100 * (1 - s / c) }')% of ratio lost. Gain of -T0 over -T1: compress $(ratio "${speed_enc[$f,zorv -T0]}" "${speed_enc[$f,zorv -T1]}")x, decompress $(ratio "${speed_dec[$f,zorv -T0]}" "${speed_dec[$f,zorv -T1]}")x."
    echo
  done
  echo "## Peak memory (mix.bin, GNU time's maximum resident set)"
  echo
  echo "| threads | compress MB | decompress MB |"
  echo "|---:|---:|---:|"
  for n in "${threads_list[@]}"; do
    echo "| $n | $(awk -v k="${rss_enc[$n]}" 'BEGIN { printf "%.1f", k / 1024 }') | $(awk -v k="${rss_dec[$n]}" 'BEGIN { printf "%.1f", k / 1024 }') |"
  done
  last=${threads_list[-1]}
  echo
  echo "Per thread beyond the first: compress $(awk -v a="${rss_enc[$last]}" -v b="${rss_enc[1]}" -v n="$last" 'BEGIN { printf "%.2f", (a - b) / (n - 1) / 1024 }') MB, decompress $(awk -v a="${rss_dec[$last]}" -v b="${rss_dec[1]}" -v n="$last" 'BEGIN { printf "%.2f", (a - b) / (n - 1) / 1024 }') MB."
} >"$out"
say "wrote $out"
cat "$out"
