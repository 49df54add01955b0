#!/usr/bin/env bash
# Paired per-core decode timing: for each file, runs the old and the new
# `zorv4p -d` and `compress -d` in turn on one pinned core, several rounds,
# and prints the median seconds of each and the speed ratios.
#
#   bench/decode_pair.sh OLD_ZORV4P NEW_ZORV4P CORE ROUNDS FILE...
#
# Each FILE is an original: FILE.cmp (made by OLD_ZORV4P) and FILE.Z (made by
# compress) are made beside it when missing, and every decoded output is
# compared with FILE once.
set -euo pipefail
old=$1 new=$2 core=$3 rounds=$4
shift 4
scratch=$(mktemp -d /dev/shm/decode_pair.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

now_ns() { date +%s%N; }

# Nanoseconds one run of the command takes on the core, its standard
# output going to the file named first (zorv4p's console texts, compress's
# decoded octets).
time_run() {
  local to=$1 t0 t1
  shift
  t0=$(now_ns)
  taskset -c "$core" "$@" >"$to" 2>/dev/null
  t1=$(now_ns)
  echo $((t1 - t0))
}

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%-12s %9s %9s %9s %9s %9s %9s\n' file old_ms new_ms Z_ms new/old old/Z new/Z
for f in "$@"; do
  [ -f "$f.cmp" ] || "$old" "$f" "$f.cmp" >/dev/null
  [ -f "$f.Z" ] || compress -c "$f" >"$f.Z"
  "$old" -d "$f.cmp" "$scratch/o" >/dev/null && cmp -s "$f" "$scratch/o"
  "$new" -d "$f.cmp" "$scratch/n" >/dev/null && cmp -s "$f" "$scratch/n"
  compress -dc "$f.Z" >"$scratch/z" && cmp -s "$f" "$scratch/z"
  : >"$scratch/t_old"; : >"$scratch/t_new"; : >"$scratch/t_z"
  for ((i = 0; i < rounds; i++)); do
    time_run /dev/null "$old" -d "$f.cmp" "$scratch/o" >>"$scratch/t_old"
    time_run /dev/null "$new" -d "$f.cmp" "$scratch/n" >>"$scratch/t_new"
    time_run "$scratch/z" compress -dc "$f.Z" >>"$scratch/t_z"
  done
  o=$(median <"$scratch/t_old"); n=$(median <"$scratch/t_new"); z=$(median <"$scratch/t_z")
  awk -v f="$(basename "$f")" -v o="$o" -v n="$n" -v z="$z" 'BEGIN {
    printf "%-12s %9.1f %9.1f %9.1f %9.3f %9.3f %9.3f\n", f, o/1e6, n/1e6, z/1e6, o/n, z/o, z/n }'
done
echo "(ratios are speeds: new/old > 1 means new is faster; old/Z and new/Z are zorv4p -d speed over compress -d speed)"
