#!/bin/sh
# Builds the fuzz targets with clang, libFuzzer and the sanitizers, and runs
# each for SECONDS on a scratch copy of its committed corpus (the committed
# corpus never grows here). Fails on any finding; the finding is left in
# BUILD_DIR/fuzz-run/<target>/ for reproduction.
#
#   fuzz/ci-fuzz.sh BUILD_DIR SECONDS
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR SECONDS" >&2
  exit 2
fi
build_dir=$1
seconds=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
targets="fuzz_decode fuzz_round_trip fuzz_options fuzz_container"

# clang and its fuzzer runtime come from Debian's packages.
missing=""
for package in clang libclang-rt-14-dev; do
  dpkg -s "$package" >/dev/null 2>&1 || missing="$missing $package"
done
if [ -n "$missing" ] || ! command -v clang++ >/dev/null 2>&1; then
  apt-get update
  apt-get install -y clang libclang-rt-14-dev
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DZORV_BUILD_FUZZERS=ON -DZORV_BUILD_TESTS=OFF -DZORV_WERROR=ON
cmake --build "$build_dir" --target $targets

status=0
for target in $targets; do
  work="$build_dir/fuzz-run/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$source_dir/fuzz/corpus/$target/"* "$work/corpus/"
  if [ -d "$source_dir/fuzz/regressions/$target" ]; then
    cp "$source_dir/fuzz/regressions/$target/"* "$work/corpus/" 2>/dev/null || true
  fi
  echo "== $target: $seconds s"
  if ! "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log.txt" 2>&1; then
    echo "$target: finding, see $work/" >&2
    tail -n 40 "$work/log.txt" >&2
    status=1
  fi
  grep -E '^#[0-9]+.*(DONE|cov:)' "$work/log.txt" | tail -n 1
done
exit $status
