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
    puts("\nSignal SIGINT has been caught!");
}

int main()
{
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
        sleep(5);
    }
    return status;
}
