#!/usr/bin/env bash
# Checks that bench/run.sh still runs end to end: quick mode into a temporary
# folder, then the shape of its Markdown (a table per corpus file with a row
# per tool, and the goal lines). No figure is judged: CI machines vary.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/zorv-bench-smoke.XXXXXX")
trap 'rm -rf "$out"' EXIT

bash "$repo/bench/run.sh" --quick --out "$out" "$@" >/dev/null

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
