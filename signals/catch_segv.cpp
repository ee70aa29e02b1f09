// catch_segv: a handler installed with signal() catches a SIGSEGV the program raises itself.
//
// Run it alone:  catch_segv
// Instead of the default action (death with a core dump) the handler prints one line and
// ends the process at once with status 0. The line shows on a terminal; redirected to a
// file or a pipe it is lost with the output buffer, as the handler exits immediately.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>

void my_handler(int)
{
    puts("Signal SIGSEGV has been caught!");
    exit_now(0);
}

int main()
{
    if (signal(SIGSEGV, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");
    // The handler runs before raise() returns and never comes back.
    raise(SIGSEGV);
    return 0;
}
