# Cross build for 64-bit Arm Linux with clang, the compiler of the Android toolchain: the GCC
# cross build's settings (sysroot, search modes, emulator) with clang targeting the same triple.
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-linux-gnu.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
