// limits_report: the open-file limit of a process and the atomic write size of a pipe.
//
// Run it alone:  limits_report
// Prints two lines: the number of files a process may have open (the shell's ulimit -n),
// and the largest write that a pipe or FIFO in the working directory takes whole. A value
// the system leaves undefined prints as -1.
#include "conventions.hpp"

#include <cstdio>
#include <unistd.h>

int main()
{
    guard_standard_streams();

    const long pipe_buffer = pathconf(".", _PC_PIPE_BUF);
    const long open_max = sysconf(_SC_OPEN_MAX);

    printf("maximum number of files can be openend within a process is %ld: \n", open_max);
    printf("maximun amount of data that can be written to the pipe of fifo is %ld: \n", pipe_buffer);
    return 0;
}
