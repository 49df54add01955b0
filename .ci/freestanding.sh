#!/usr/bin/env bash
# The freestanding codec: built for a Cortex-M4 with gcc-arm-none-eabi and
# linked into a small image (its size and the RAM per direction are
# printed), its objects checked for what they need from outside, and the
# same freestanding build for armhf Linux run through the C test (every
# vector, the misuse table) under qemu-user.
#
#   .ci/freestanding.sh [WORK_DIR]     (default build-freestanding)
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:-build-freestanding}
mkdir -p "$work"
step() { printf '\n=== %s\n' "$*"; }

packages=(cmake ninja-build gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
          gcc-arm-linux-gnueabihf g++-arm-linux-gnueabihf libc6-dev-armhf-cross qemu-user binutils-arm-linux-gnueabihf)
need=()
for pkg in "${packages[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -ne 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
fi

lib_only=(-DZORV_FREESTANDING=ON -DZORV_BUILD_SHARED=OFF -DZORV_BUILD_PROGRAMS=OFF -DZORV_BUILD_TESTS=OFF
          -DZORV_WERROR=ON -G Ninja)

# Undefined symbols of an archive's objects other than memcpy, memmove,
# memset and the compiler's own run-time helpers (libgcc: __aeabi_*, __*di2):
# no heap, no thread-local storage, no C++ run time, nothing else of the C library.
check_undefined() {
  local nm=$1 archive=$2 defined
  defined=$("$nm" --defined-only "$archive" | awk 'NF == 3 { print $3 }' | sort -u)
  local foreign
  foreign=$("$nm" -u "$archive" | awk 'NF == 2 { print $2 }' | sort -u | comm -23 - <(printf '%s\n' "$defined") |
    grep -Ev '^(memcpy|memmove|memset|__aeabi_[a-z0-9_]+|__[a-z]+[sdt]i[23])$' || true)
  if [ -n "$foreign" ]; then
    echo "FAIL: $archive needs more than memcpy, memmove, memset and libgcc:"
    printf '  %s\n' $foreign
    exit 1
  fi
  echo "$archive needs from outside: $("$nm" -u "$archive" | awk 'NF == 2 { print $2 }' | sort -u |
    comm -23 - <(printf '%s\n' "$defined") | tr '\n' ' ')"
}

step "Cortex-M4 (-Os -mthumb -mcpu=cortex-m4): the library with the shipped toolchain file"
cmake -S . -B "$work/m4" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-none-eabi.cmake \
  -DCMAKE_BUILD_TYPE=MinSizeRel "${lib_only[@]}" >/dev/null
cmake --build "$work/m4"
check_undefined arm-none-eabi-nm "$work/m4/libzorv.a"
arm-none-eabi-size -t "$work/m4/libzorv.a"

step "Cortex-M4: an image that encodes and decodes a buffer (newlib, nosys specs)"
m4_flags=(-std=c99 -pedantic -Wall -Wextra -Werror -Os -mthumb -mcpu=cortex-m4 -ffunction-sections -fdata-sections
          -DZORV_FREESTANDING -Iinclude --specs=nosys.specs -Wl,--gc-sections)
arm-none-eabi-gcc "${m4_flags[@]}" tests/freestanding/m4_main.c "$work/m4/libzorv.a" -o "$work/m4/image.elf"
echo 'int main(void) { return 0; }' >"$work/m4/empty.c"
arm-none-eabi-gcc "${m4_flags[@]}" "$work/m4/empty.c" -o "$work/m4/empty.elf"
arm-none-eabi-size "$work/m4/image.elf" "$work/m4/empty.elf"

step "armhf Linux: the same freestanding build, configured with the cross compilers alone"
cmake -S . -B "$work/armhf" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=arm \
  -DCMAKE_CXX_COMPILER=arm-linux-gnueabihf-g++ \
  -DCMAKE_BUILD_TYPE=Release "${lib_only[@]}" >/dev/null
cmake --build "$work/armhf"
check_undefined arm-linux-gnueabihf-nm "$work/armhf/libzorv.a"
# The runner is an ordinary Linux program (files, stdio, malloc for the
# blocks it hands to init); the codec under it is the freestanding one.
hf_flags=(-std=c99 -pedantic -Wall -Wextra -Werror -O2 -DZORV_FREESTANDING -Iinclude)
arm-linux-gnueabihf-gcc "${hf_flags[@]}" tests/c_api_test.c "$work/armhf/libzorv.a" -o "$work/armhf/c_api_test"
arm-linux-gnueabihf-gcc "${hf_flags[@]}" tests/freestanding/sizes.c "$work/armhf/libzorv.a" -o "$work/armhf/sizes"

step "armhf under qemu-arm: every vector and the misuse table through the freestanding codec"
qemu-arm -L /usr/arm-linux-gnueabihf "$work/armhf/c_api_test" tests/vectors
step "RAM per direction on 32-bit ARM (octets)"
qemu-arm -L /usr/arm-linux-gnueabihf "$work/armhf/sizes"
