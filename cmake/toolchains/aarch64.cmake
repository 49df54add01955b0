# Linux on aarch64 (64-bit ARM): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
set(ZORV_CROSS_TRIPLE aarch64-linux-gnu)
set(ZORV_CROSS_PROCESSOR aarch64)
set(ZORV_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
