// fifo_mknod: creates a named pipe with mknod, the general call that makes any kind of node.
//
// Run it alone:  fifo_mknod
// The file type S_IFIFO in the mode makes the node a FIFO; the device number means nothing
// for a FIFO and is 0. "myfifo_by_mknod_systemCall" stays in the working directory with the
// permissions 0700 less the umask: `ls -l` shows it with the type letter p. A second run
// fails, since the name exists.
#include "conventions.hpp"

#include <cstdio>
#include <sys/stat.h>

int main()
{
    guard_standard_streams();

    if (mknod("myfifo_by_mknod_systemCall", S_IFIFO | 0700, 0) == -1)
        fail("Error while creating FIFO file!");
    puts("Succesfully created FIFO file. Check using `ll` or `ls -l` command!");
    return 0;
}
