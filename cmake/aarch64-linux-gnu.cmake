# Toolchain for aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu) and qemu-user's qemu-aarch64.
set(syswalk_triple aarch64-linux-gnu)
set(syswalk_processor aarch64)
set(syswalk_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
