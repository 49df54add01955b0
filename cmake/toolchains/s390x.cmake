# Linux on s390x (big-endian, 64-bit): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake
set(ZORV_CROSS_TRIPLE s390x-linux-gnu)
set(ZORV_CROSS_PROCESSOR s390x)
set(ZORV_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)
