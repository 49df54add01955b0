#!/usr/bin/env bash
# The other hosts: the library, zorv4, zorv4p, zorv and the test suite built
# with Debian's cross compilers for s390x (big-endian, 64-bit), armhf and
# i686 (32-bit) and aarch64, and run under qemu-user; then the native suite
# built with clang. Installs nothing: .ci/run brings the packages.
#
#   .ci/cross.sh [--full] [TARGET...]   (default: s390x armhf aarch64 i686 clang)
#
# To keep CI short on two cores each target builds the programs and the
# in-process tests (label "unit": the unit tests and the conformance
# vectors) and runs those, and each program once on the sample file.
# --full gives them the whole suite (it passes on all four).
# clang builds at -O1 too: this build is for clang's warnings over the
# whole suite and for the suite passing with a second compiler, and on two
# cores -O2 about doubles its time.
#
# Under emulation four tests stay out: the install check (it builds and runs
# a program of its own with the build's compiler), the address-space limit
# test (the limit would fall on the emulator, not on the program), the
# closed-pipe test (it starts a shell of the build machine, which the
# emulator cannot run) and the worker-count test (qemu-user adds a thread of
# its own to the process).
# JOBS (default: the number of cores) sets the build's and ctest's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }
not_under_emulation='^(install\.outside_build|CliMemory\..*|ZorvSafety\.(ClosedPipeEndsTheRunQuietly|T0StartsAWorkerForEachCoreTheProcessMayUse))$'
full=false
if [ "${1:-}" = --full ]; then
  full=true
  shift
fi

# Each program compresses the sample file and decodes it back, as the
# README's first command does, under the emulator.
sample_round_trip() {
  local build=$1 emulator=$2 dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zorv-cross.XXXXXX")
  for program in zorv4 zorv4p; do
    $emulator "$build/$program" examples/sample.txt "$dir/$program.cmp" >/dev/null
    $emulator "$build/$program" -d "$dir/$program.cmp" "$dir/$program.out" >/dev/null
    cmp examples/sample.txt "$dir/$program.out"
  done
  $emulator "$build/zorv" -q -c examples/sample.txt >"$dir/sample.zrv"
  $emulator "$build/zorv" -q -d -c "$dir/sample.zrv" | cmp examples/sample.txt -
  rm -rf "$dir"
  echo "sample round trip: zorv4, zorv4p and zorv give the sample back"
}

configure_cross() {
  # -O1: under emulation the build, not the run, is what takes the time.
  cmake -S . -B "build-cross-$1" -G Ninja -DZORV_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$1.cmake" \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
}

cross_target() {
  local target=$1 build=build-cross-$1 qemu triple
  qemu=$(sed -n 's/^set(ZORV_CROSS_QEMU \(.*\))$/\1/p' "cmake/toolchains/$target.cmake")
  triple=$(sed -n 's/^set(ZORV_CROSS_TRIPLE \(.*\))$/\1/p' "cmake/toolchains/$target.cmake")
  if $full; then
    step "$target: the whole suite under qemu-user"
    configure_cross "$target"
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$not_under_emulation"
  else
    step "$target: the programs, the unit tests and the vectors under qemu-user"
    configure_cross "$target"
    cmake --build "$build" -j "$jobs" --target zorv4 zorv4p zorv_program unit_tests
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -L '^unit$' -E "$not_under_emulation"
  fi
  sample_round_trip "$build" "$qemu -L /usr/$triple"
}

clang_native() {
  step "x86-64 with clang: the whole suite"
  cmake -S . -B build-clang -G Ninja -DZORV_WERROR=ON -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O1 -DNDEBUG"
  cmake --build build-clang -j "$jobs"
  ctest --test-dir build-clang --output-on-failure -j "$jobs"
}

targets=("$@")
[ ${#targets[@]} -ne 0 ] || targets=(s390x armhf aarch64 i686 clang)
for target in "${targets[@]}"; do
  case $target in
    s390x | armhf | aarch64 | i686) cross_target "$target" ;;
    clang) clang_native ;;
    *) echo "cross.sh: no target $target" >&2; exit 2 ;;
  esac
done
