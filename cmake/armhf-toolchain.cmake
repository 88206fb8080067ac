# Cross-build for the register's board: ARMv7 hard-float Linux with Debian's
# g++-arm-linux-gnueabihf (scripts/setup-armhf.sh installs it and the armhf
# libraries through Debian multiarch).
#
# time_t and file offsets are 64 bits wide: storage dates and the clock run
# past 2038, and the armhf default of a 32-bit time_t would stop them there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(FR_ARMHF_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${FR_ARMHF_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${FR_ARMHF_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${FR_ARMHF_TRIPLE})

set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

# Libraries and packages come from the armhf side only: the multiarch folders
# of the host root (/usr/lib/arm-linux-gnueabihf) and the prefix where
# scripts/test-armhf.sh builds GoogleTest for armhf.
set(FR_ARMHF_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/armhf-deps" CACHE PATH
    "Prefix of the armhf builds of test libraries (GoogleTest)")
set(CMAKE_FIND_ROOT_PATH ${FR_ARMHF_DEPS} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and the programs they start run through qemu-user with the
# armhf runtime that Debian multiarch installs (libc6:armhf, libstdc++6:armhf):
# the programs link armhf libraries from /usr/lib/arm-linux-gnueabihf, and
# those must meet the same C library as the loader. Without that runtime the
# cross toolchain's own libraries serve (enough for fiscald alone).
find_program(FR_QEMU_ARM qemu-arm)
if(FR_QEMU_ARM AND EXISTS /lib/ld-linux-armhf.so.3)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FR_QEMU_ARM})
elseif(FR_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FR_QEMU_ARM} -L /usr/${FR_ARMHF_TRIPLE})
endif()
