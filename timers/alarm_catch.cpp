// alarm_catch: a one-second alarm, caught by a handler.
//
// Run it alone:  alarm_catch
// About one second after the start it prints "Signal SIGALRM has been caught!" and ends
// with status 0. The alarm is set before the handler is installed, then the program spins
// on the processor until SIGALRM arrives. Redirected to a file or a pipe, the line is lost:
// the handler ends the process at once, discarding buffered output.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void my_handler(int)
{
    puts("Signal SIGALRM has been caught!");
    exit_now(0);
}

int main()
{
    alarm(1);

    if (signal(SIGALRM, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");

    // A busy wait the compiler must keep: every turn reads the volatile flag, so the loop
    // cannot be dropped as one without effect. Only the handler ends it.
    volatile bool spinning = true;
    while (spinning) {}
}
