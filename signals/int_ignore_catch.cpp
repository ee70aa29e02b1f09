// int_ignore_catch: SIGINT ignored for five seconds, then caught for five more.
//
// Run it alone:  int_ignore_catch   and press the interrupt key (Ctrl-C) in either phase.
// In the first phase the key does nothing at all: the interrupt is discarded, not kept for
// later. In the second the handler prints its line and returns; the interrupted sleep is not
// resumed, so the program ends at once with status 0. Left alone it ends after ten seconds.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void handler(int)
{
    // puts is not async-signal-safe: a handler that interrupts a stdio call can corrupt the
    // stream. Here the signal can arrive only while main sleeps, in no stdio call, so it is
    // tolerable. Handlers in general only write() or set a volatile sig_atomic_t flag that
    // the main code looks at. This one returns, and the interrupted sleep ends early.
    puts("\nSignal SIGINT has been caught!");
}

int main()
{
    guard_standard_streams();

    int status = 0;

    puts("SIGINT will be ignored for 5 seconds");
    if (signal(SIGINT, SIG_IGN) == SIG_ERR) {
        report_error("Error while trying to ignore signal!");
        status = 1;  // the second phase still runs
    } else {
        sleep(5);
    }

    puts("SIGINT will now be caught!");
    // signal() leaves the handler in place after it has run, and blocks SIGINT meanwhile.
    if (signal(SIGINT, handler) == SIG_ERR) {
        report_error("Error while assigning signal handler!");
        status = 1;
    } else {
        unblock_signal(SIGINT);  // a blocked signal stays blocked across exec
        sleep(5);
    }
    return status;
}
