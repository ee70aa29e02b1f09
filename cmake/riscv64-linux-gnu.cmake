# Toolchain for riscv64 with Debian's cross compiler (g++-riscv64-linux-gnu) and qemu-user's qemu-riscv64.
set(syswalk_triple riscv64-linux-gnu)
set(syswalk_processor riscv64)
set(syswalk_qemu qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
