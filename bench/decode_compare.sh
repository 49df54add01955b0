#!/usr/bin/env bash
# Per-core decode speed of several zorv4p builds beside compress -d: each
# round runs every `zorv4p -d` given and `compress -d` once, in turn, on one
# pinned core; the medians of the rounds are compared.
#
#   bench/decode_compare.sh CORE ROUNDS ZORV4P... -- FILE...
#
# Each FILE is an original: FILE.cmp (made by the first ZORV4P) and FILE.Z
# (made by compress) are made beside it when missing, and every decoded
# output is compared with FILE once before the timing. Prints, per file and
# build, the median milliseconds, and the medians over the rounds of the
# speed against the first build and against compress -d in the same round.
set -euo pipefail
core=$1 rounds=$2
shift 2
programs=()
while [ "$1" != -- ]; do
  programs+=("$1")
  shift
done
shift
scratch=$(mktemp -d /dev/shm/decode_compare.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

# Nanoseconds one run takes on the core; its standard output goes to the
# file named first (zorv4p's console texts, compress's decoded octets).
time_run() {
  local to=$1 t0 t1
  shift
  t0=$(date +%s%N)
  taskset -c "$core" "$@" >"$to" 2>/dev/null
  t1=$(date +%s%N)
  echo $((t1 - t0))
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# The median over the rounds of (line r of file $1) / (line r of file $2).
median_ratio() { paste "$1" "$2" | awk '{printf "%.6f\n", $1 / $2}' | median; }

printf '%-12s %-36s %9s %9s %9s\n' file program ms vs_first vs_Z
for f in "$@"; do
  [ -f "$f.cmp" ] || "${programs[0]}" "$f" "$f.cmp" >/dev/null
  [ -f "$f.Z" ] || compress -c "$f" >"$f.Z"
  for i in "${!programs[@]}"; do
    "${programs[$i]}" -d "$f.cmp" "$scratch/out" >/dev/null
    cmp -s "$f" "$scratch/out" || { echo "${programs[$i]} decodes $f.cmp wrongly" >&2; exit 1; }
    : >"$scratch/t$i"
  done
  compress -dc "$f.Z" | cmp -s "$f" - || { echo "compress decodes $f.Z wrongly" >&2; exit 1; }
  : >"$scratch/tz"
  for ((r = 0; r < rounds; r++)); do
    for i in "${!programs[@]}"; do
      time_run /dev/null "${programs[$i]}" -d "$f.cmp" "$scratch/out" >>"$scratch/t$i"
    done
    time_run "$scratch/z" compress -dc "$f.Z" >>"$scratch/tz"
  done
  for i in "${!programs[@]}"; do
    m=$(median <"$scratch/t$i")
    vs_first=$(median_ratio "$scratch/t0" "$scratch/t$i")
    vs_z=$(median_ratio "$scratch/tz" "$scratch/t$i")
    awk -v f="$(basename "$f")" -v p="${programs[$i]}" -v m="$m" -v a="$vs_first" -v z="$vs_z" \
      'BEGIN {printf "%-12s %-36s %9.1f %9.3f %9.3f\n", f, p, m / 1e6, a, z}'
  done
  awk -v f="$(basename "$f")" -v z="$(median <"$scratch/tz")" \
    'BEGIN {printf "%-12s %-36s %9.1f\n", f, "compress -d", z / 1e6}'
done
echo "(vs_first and vs_Z are speeds: above 1 is faster than the first program, or than compress -d)"
