# Linux on armhf (32-bit ARMv7 with hardware floating point): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
set(ZORV_CROSS_TRIPLE arm-linux-gnueabihf)
set(ZORV_CROSS_PROCESSOR arm)
set(ZORV_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
