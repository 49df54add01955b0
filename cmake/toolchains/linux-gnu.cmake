# What the four Linux cross builds share: Debian's cross compiler for
# ZORV_CROSS_TRIPLE, its target libraries under /usr/<triple>, and qemu-user
# to run what is built (ctest and the tests that start the programs use it).
# Included by the toolchain file of each target, which sets the triple, the
# processor and the emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZORV_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZORV_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ZORV_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ZORV_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORV_CROSS_QEMU} -L /usr/${ZORV_CROSS_TRIPLE})

# GCC 12 warns falsely of overlapping copies inside libstdc++'s string
# concatenation when size_t is 32 bits wide; with ZORV_WERROR that would stop
# the build.
set(CMAKE_CXX_FLAGS_INIT -Wno-restrict)
