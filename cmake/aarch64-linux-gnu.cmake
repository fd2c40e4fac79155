# Cross build for 64-bit ARM (Debian's crossbuild-essential-arm64 and the :arm64 development
# packages). scripts/arm64.sh uses it; by hand:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVANTIS_TARGET_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${ORVANTIS_TARGET_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVANTIS_TARGET_TRIPLET}-g++)
set(CMAKE_ASM_COMPILER ${ORVANTIS_TARGET_TRIPLET}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${ORVANTIS_TARGET_TRIPLET})

# Libraries and headers come from the target's multiarch folders; programs run during the build
# (rsvg-convert, Qt's moc and rcc) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANTIS_TARGET_TRIPLET} /usr/lib/${ORVANTIS_TARGET_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config answers for the target's .pc files.
set(PKG_CONFIG_EXECUTABLE ${ORVANTIS_TARGET_TRIPLET}-pkg-config CACHE FILEPATH "pkg-config for the target")

# Target programs (test discovery, ctest) run under the user-mode emulator, named explicitly
# since a machine need not have binfmt support. The :arm64 libraries bring the target's loader
# and libraries to the system's own multiarch folders, so the emulator's root is "/": with a
# prefix such as /usr/aarch64-linux-gnu it would look every absolute path up there first, and
# the files a test makes under /tmp would not be where the build machine's programs it starts
# (ffmpeg, the sound server) look for them.
find_program(ORVANTIS_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(NOT ORVANTIS_QEMU_AARCH64)
  message(FATAL_ERROR "qemu-aarch64-static is needed to run the tests' discovery: apt-get install qemu-user-static")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVANTIS_QEMU_AARCH64} -L /)
