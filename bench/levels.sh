#!/usr/bin/env bash
# Ratio and single-thread speed of zorv over a grid of dictionary sizes and
# longest strings, on the corpus of bench/run.sh: the measurement behind the
# compression levels. Prints one TSV row per (dict-size, max-string):
# ratio of the whole corpus, then compress and decompress MB/s (-b -T1).
#
#   bash bench/levels.sh ZORV_BINARY [WORK_DIR [P1xP2 ...]]
#
# With no pairs the grid is every P1 of ZORV_LEVEL_P1 with every P2 of
# ZORV_LEVEL_P2; ZORV_BENCH_TIME sets -b's --bench-time (default 0.3).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
zorv=${1:?the zorv program to measure}
work=${2:-$(mktemp -d "${TMPDIR:-/tmp}/zorv-levels.XXXXXX")}
shift $(($# < 2 ? $# : 2))
pairs=("$@")
if [ ${#pairs[@]} -eq 0 ]; then
  for p1 in ${ZORV_LEVEL_P1:-512 1024 2048 4096 8192 16384 32768 65535}; do
    for p2 in ${ZORV_LEVEL_P2:-8 16 32 64 128 250}; do pairs+=("${p1}x$p2"); done
  done
fi
# shellcheck source=bench/corpus.sh
source "$repo/bench/corpus.sh"
[ -f "$work/mix.bin" ] || assemble_corpus "$work" 2000000 2000000 4000000 8000000 65536 2>/dev/null
files=("$work/text.txt" "$work/headers.h" "$work/binary.elf" "$work/mix.bin")
printf 'dict_size\tmax_string\tratio\tcompress_MBps\tdecompress_MBps\n'
for pair in "${pairs[@]}"; do
  p1=${pair%x*} p2=${pair#*x}
  # Per file: "name: in -> out (ratio r), compress X MB/s, decompress Y MB/s, ..."
  "$zorv" -b -T1 --bench-time "${ZORV_BENCH_TIME:-0.3}" --dict-size "$p1" --max-string "$p2" "${files[@]}" |
    awk -v p1="$p1" -v p2="$p2" '
      { i = $2; o = $4; ci = i / $8; di = i / $11; tin += i; tout += o; tc += ci; td += di }
      END { printf "%d\t%d\t%.4f\t%.1f\t%.1f\n", p1, p2, tin / tout, tin / tc, tin / td }'
done
