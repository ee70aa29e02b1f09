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

void my_handler(int)
{
    puts("Signal SIGINT has been caught!");
    exit_now(0);
}

int main()
{
    if (signal(SIGINT, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");
    // The handler runs before raise() returns and never comes back.
    raise(SIGINT);
    return 0;
}
