// sigaction_segv: a handler installed with sigaction() catches a SIGSEGV the program raises
// itself, and shows the signal number it receives.
//
// Run it alone:  sigaction_segv
// The handler prints the signal's name and number (11) in one line and ends the process at
// once with status 0, so no core is dumped. The line shows on a terminal; redirected to a
// file or a pipe it is lost with the output buffer, as the handler exits immediately.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void handler(int signal_number)
{
    // printf and puts are not async-signal-safe: a handler that interrupts a stdio call can
    // corrupt the stream. Here the handler runs inside raise(), while main is in no stdio
    // call, so it is tolerable. Handlers in general only write() or set a volatile
    // sig_atomic_t flag that the main code looks at.
    printf("Caught signal SIGSEGV , SIGSEGV number is (%d)\n", signal_number);
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);  // nothing else is blocked while the handler runs
    action.sa_flags = 0;
    if (sigaction(SIGSEGV, &action, nullptr) == -1)
        fail("Error while setting signal handler!");
    unblock_signal(SIGSEGV);  // a blocked signal stays blocked across exec

    // The handler runs before raise() returns and never comes back.
    raise(SIGSEGV);
    return 0;
}
