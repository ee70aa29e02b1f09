# Toolchain for i686 with Debian's cross compiler (g++-i686-linux-gnu) and qemu-user's qemu-i386.
set(syswalk_triple i686-linux-gnu)
set(syswalk_processor i686)
set(syswalk_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
