// catch_int: a handler installed with signal() catches a SIGINT the program raises itself.
//
// Run it alone:  catch_int
// It does not wait for the interrupt key: it raises SIGINT itself. Instead of the default
// action (the end of the process) the handler prints one line and ends the process at once
// with status 0. The line shows on a terminal; redirected to a file or a pipe it is lost
// with the output buffer, as the handler exits immediately.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void my_handler(int)
{
    // printf and puts are not async-signal-safe: a handler that interrupts a stdio call can
    // corrupt the stream. Here the handler runs inside raise(), while main is in no stdio
    // call, so it is tolerable. Handlers in general only write() or set a volatile
    // sig_atomic_t flag that the main code looks at.
    puts("Signal SIGINT has been caught!");
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    if (signal(SIGINT, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");
    unblock_signal(SIGINT);  // a blocked signal stays blocked across exec

    // The handler runs before raise() returns and never comes back.
    raise(SIGINT);
    return 0;
}
