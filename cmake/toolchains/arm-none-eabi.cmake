# Cross build for a Cortex-M4 without an operating system, with Debian's
# gcc-arm-none-eabi:
#
#   cmake -S . -B build-m4 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/arm-none-eabi.cmake \
#     -DCMAKE_BUILD_TYPE=MinSizeRel -DZORV_FREESTANDING=ON -DZORV_BUILD_SHARED=OFF \
#     -DZORV_BUILD_PROGRAMS=OFF -DZORV_BUILD_TESTS=OFF
#
# ZORV_ARM_CPU picks another core (cortex-m0plus, cortex-m7, ...).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_AR arm-none-eabi-ar)
set(CMAKE_RANLIB arm-none-eabi-ranlib)
# Test programs cannot be linked without a board's startup code: the
# compiler checks build a static library instead.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(ZORV_ARM_CPU cortex-m4 CACHE STRING "The -mcpu of the target")
set(CMAKE_C_FLAGS_INIT "-mthumb -mcpu=${ZORV_ARM_CPU} -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "-mthumb -mcpu=${ZORV_ARM_CPU} -ffunction-sections -fdata-sections")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
