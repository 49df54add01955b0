#!/usr/bin/env bash
# Checks that bench/run.sh still runs end to end: quick mode into a temporary
# folder, then the shape of its Markdown (a table per corpus file with a row
# per tool, and the goal lines). No figure is judged: CI machines vary.
#
#   bench/ci-smoke.sh [--build DIR] [run.sh options...]
#
# --build DIR: the release build both benchmarks build in and run from
# (each its own by default).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=()
if [ "${1:-}" = --build ]; then
  build=(--build "$2")
  shift 2
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench-smoke.XXXXXX")
trap 'rm -rf "$out"' EXIT

bash "$repo/bench/run.sh" --quick --out "$out" "${build[@]}" "$@" >/dev/null

md=$out/latest.md
fail() { echo "ci-smoke: $*" >&2; exit 1; }
[ -s "$md" ] || fail "no $md written"
for f in text.txt headers.h binary.elf mix.bin; do
  grep -q "^## $f (" "$md" || fail "no table for $f"
  # The rows of this file's table: from its heading to the next blank line after the table.
  rows=$(awk -v f="$f" '$0 ~ "^## " f " \\(" { on = 1; next } on && /^\| / { print } on && /^Goals/ { exit }' "$md")
  for t in zorv4p zorv4 compress "gzip -1" "lz4 -1" "zstd -1"; do
    row=$(printf '%s\n' "$rows" | grep -F "| $t |" || true)
    [ -n "$row" ] || fail "$f: no row for $t"
    # Eleven cells, each holding a number (or a pair of numbers for memory).
    cells=$(printf '%s\n' "$row" | awk -F'|' '{ print NF - 2 }')
    [ "$cells" = 11 ] || fail "$f, $t: $cells cells instead of 11"
    printf '%s\n' "$row" | grep -q 'n/a\|nan\|inf' && fail "$f, $t: a figure is missing: $row"
  done
  grep -q "^Goals on $f:" "$md" || fail "no goal lines for $f"
done
[ -s "$out/raw/text.txt.enc.tsv" ] || fail "no raw timings kept"
echo "ci-smoke: bench/run.sh --quick produced its tables"

# The links comparison, quick: its exit status says every stream decoded to
# its input; each figure group must have its table, with a row per coder.
links=$out/links_compare.md
bash "$repo/bench/links_compare.sh" --quick --out "$links" "${build[@]}" >/dev/null
for table in "Compression ratio" "Octets per flush" "Heap per link" "Latency of one message" "Throughput" \
    "Threads" "Many links, encode + decode"; do
  grep -q "^## $table" "$links" || fail "links_compare: no table '$table'"
done
# Every coder in all seven tables; zorv's batch and huge-page rows, whose
# streams are P1=2048's, in the three of throughput alone.
for coder in "zorv P1=2048" "deflate -6 w15" "lz4 ring 64K" "zstd -1"; do
  [ "$(grep -c "^| $coder |" "$links")" = 7 ] || fail "links_compare: '$coder' is missing from a table"
done
for coder in "zorv P1=2048 batch 16" "zorv P1=2048 huge" "zorv P1=2048 batch 16 huge"; do
  [ "$(grep -c "^| $coder |" "$links")" = 3 ] || fail "links_compare: '$coder' is missing from a table"
done
grep -q '^| 2 | [0-9.]* | [0-9.]* |$' "$links" || fail "links_compare: no read bandwidth for 2 threads"
grep -q FAILED "$links" && fail "links_compare: a stream did not decode to its input"
echo "ci-smoke: bench/links_compare.sh --quick produced its tables"
