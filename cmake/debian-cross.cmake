# Cross-building with Debian's cross compilers (packages g++-TRIPLE): the triple's compiler,
# and its C library and headers under /usr/TRIPLE. The including file sets syswalk_triple,
# syswalk_processor and syswalk_qemu (the qemu-user binary that runs the triple's programs).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${syswalk_processor})
set(CMAKE_CXX_COMPILER ${syswalk_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${syswalk_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# With qemu-user at hand, ctest runs the test executables through it (and so can list their
# tests); the tests start the programs through SYSWALK_EMULATOR, which the test presets set.
find_program(SYSWALK_QEMU ${syswalk_qemu})
if(SYSWALK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SYSWALK_QEMU} -L /usr/${syswalk_triple})
endif()
