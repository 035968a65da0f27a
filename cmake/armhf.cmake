# The unit: 32-bit ARM Linux, hard float. Tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# The loader under -L and the C library must come from the same glibc build (threads
# crash otherwise): the cross toolchain's own libraries first, then the :armhf packages.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib:/usr/lib/arm-linux-gnueabihf)
# Debian's multiarch layout: arm libraries under /usr/lib/arm-linux-gnueabihf, headers shared.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
