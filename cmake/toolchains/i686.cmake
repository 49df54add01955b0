# Linux on i686 (32-bit x86): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686.cmake
set(ZORV_CROSS_TRIPLE i686-linux-gnu)
set(ZORV_CROSS_PROCESSOR i686)
set(ZORV_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu.cmake)

# Programs linked statically: under qemu-i386 7.2 the child of a dynamically
# linked i686 program hangs after fork, and the tests start the programs so.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
