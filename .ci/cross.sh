#!/usr/bin/env bash
# The other hosts: the library, zorv4, zorv4p, zorv and the test suite built
# with Debian's cross compilers for s390x (big-endian, 64-bit), armhf and
# i686 (32-bit) and aarch64, and run under qemu-user; then the native suite
# built with clang. Installs nothing: .ci/run brings the packages.
#
#   .ci/cross.sh [TARGET...]   (default: s390x armhf aarch64 i686 clang)
#
# Under emulation two tests stay out: the install check (it builds and runs
# a program of its own with the build's compiler) and the address-space
# limit test (the limit would fall on the emulator, not on the program).
# JOBS (default: the number of cores) sets the build's and ctest's jobs.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
step() { printf '\n=== %s\n' "$*"; }
not_under_emulation='^(install\.outside_build|CliMemory\..*)$'

cross_target() {
  local target=$1 build=build-cross-$1
  step "$target: build with cmake/toolchains/$target.cmake, run under qemu-user"
  cmake -S . -B "$build" -G Ninja -DZORV_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$target.cmake"
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs" -E "$not_under_emulation"
}

clang_native() {
  step "x86-64 with clang: the whole suite"
  cmake -S . -B build-clang -G Ninja -DZORV_WERROR=ON -DCMAKE_CXX_COMPILER=clang++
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
