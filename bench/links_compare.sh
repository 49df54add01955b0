#!/usr/bin/env bash
# Many links compared: builds bench/links_compare in release mode, captures
# shell output and the system journal of this machine into a temporary
# folder, runs it, and writes its Markdown tables to one file. zorv against
# deflate, lz4 and zstd streaming, each link flushed after every message.
# Then prints the README's tables (encode + decode MB/s per link count, and
# the thread scaling) for pasting.
#
#   bash bench/links_compare.sh [--quick] [--out FILE] [--build DIR] [-- ARGS...]
#
#   --quick      small data and 1/10/100 links: a few seconds, for CI
#   --out FILE   where the tables go (default bench/results/links_compare.md;
#                with --quick, a temporary file that is printed)
#   --build DIR  build folder (default build-links-release)
#   ARGS         passed to links_compare (e.g. --threads 1,2,4)
#
# Missing Debian packages are installed with apt-get (as root, or through sudo).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=0
out=""
build=""
extra=()

usage() { sed -n '2,17p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --out) out=$2; shift ;;
    --build) build=$2; shift ;;
    -h|--help) usage; exit 0 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "links_compare.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done

build=${build:-$repo/build-links-release}

# shellcheck source=bench/common.sh
source "$repo/bench/common.sh"

# The benchmarks folder also holds the Google Benchmark programs, hence libbenchmark-dev.
ensure_packages cmake g++ pkg-config libbenchmark-dev zlib1g-dev liblz4-dev libzstd-dev

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
[ -f "$build/CMakeCache.txt" ] && generator=()
say "building links_compare in $build"
cmake -S "$repo" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DZORV_BUILD_TESTS=OFF -DZORV_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target links_compare >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/zorv-links.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Shell output as an operator's console shows it. ps lists command names
# only, not their arguments.
say "capturing shell output and the journal"
{
  ls -l /usr/bin
  ls -l /usr/lib/x86_64-linux-gnu /usr/lib 2>/dev/null || true
  ps -eo pid,ppid,user,stat,pcpu,pmem,vsz,rss,tty,lstart,time,comm
  df -h
  mount
  dpkg -l
  ip -s addr 2>/dev/null || true
} >"$work/shell.txt" 2>/dev/null
if command -v journalctl >/dev/null 2>&1; then
  journalctl --no-pager -q -o short-iso -n 20000 >"$work/journal.txt" 2>/dev/null || true
fi

args=(--data "$work")
[ "$quick" = 1 ] && args+=(--quick)
args+=("${extra[@]}")
if [ -z "$out" ]; then
  if [ "$quick" = 1 ]; then out=$work/links_compare.md; else out=$repo/bench/results/links_compare.md; fi
fi
mkdir -p "$(dirname "$out")"

load=$(cut -d' ' -f1-3 /proc/loadavg)
# What was measured: the commit, and whether the library sources differed from it.
source_state="commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)"
if [ -n "$(git -C "$repo" status --porcelain -- codec include CMakeLists.txt 2>/dev/null)" ]; then
  source_state="$source_state with uncommitted changes to the library"
fi
say "running links_compare ${args[*]}"
tables=$work/tables.md
status=0
"$build/bench/links_compare" "${args[@]}" >"$tables" || status=$?
{
  echo "# Many links: zorv against deflate, lz4 and zstd streaming"
  echo
  echo "Run of $(date -u +%Y-%m-%d) at $source_state" \
    "on $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(getconf _NPROCESSORS_ONLN) cores," \
    "of which $(nproc) ($(taskset -pc $$ 2>/dev/null | sed 's/.*: //' || echo all)) were given to the run;" \
    "one thread but in the thread table;" \
    "$(g++ --version | head -1); load average at the start $load" \
    "(the machine is shared). Written by bench/links_compare.sh$([ "$quick" = 1 ] && echo ' --quick')."
  echo
  cat "$tables"
} >"$out"
[ "$quick" = 1 ] && cat "$out"
say "tables: $out"
# For the README: the link counts' table, then the threads' two tables.
echo
sed -n '/^## Many links, encode + decode/,$p' "$out" | sed '1,/^$/d'
sed -n '/^## Threads/,/^## /p' "$out" | sed '1,/^$/d' | sed '$d'
exit "$status"
