// fifo_mkfifo: creates a named pipe with mkfifo, the library call that makes FIFOs only.
//
// Run it alone:  fifo_mkfifo
// "myfifo_by_mkfifo_libraryFunction" stays in the working directory with the permissions
// 0744 less the umask: `ls -l` shows it with the type letter p. A second run fails, since
// the name exists.
#include "conventions.hpp"

#include <cstdio>
#include <sys/stat.h>

int main()
{
    guard_standard_streams();

    if (mkfifo("myfifo_by_mkfifo_libraryFunction", 0744) == -1)
        fail("Error while creating FIFO file!");
    puts("Succesfully created FIFO file. Check using `ll` or `ls -l` command!");
    return 0;
}
