// sigaction_int: a handler installed with sigaction() catches an interrupt from outside
// during a five-second sleep, and shows the signal number it receives.
//
// Run it alone:  sigaction_int   and press the interrupt key (Ctrl-C) within five seconds,
// or send it SIGINT from another terminal (kill -INT PID).
// The handler prints the signal's name and number (2) in one line and ends the process at
// once with status 0. Left alone, the program prints nothing and ends with status 0 after
// five seconds. Every other signal keeps its default action.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void handler(int signal_number)
{
    // printf and puts are not async-signal-safe: a handler that interrupts a stdio call can
    // corrupt the stream. Here the signal can arrive only while main sleeps, in no stdio
    // call, so it is tolerable. Handlers in general only write() or set a volatile
    // sig_atomic_t flag that the main code looks at.
    printf("Caught signal SIGINT , SIGINT number is (%d)\n", signal_number);
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);  // nothing else is blocked while the handler runs
    action.sa_flags = 0;
    if (sigaction(SIGINT, &action, nullptr) == -1)
        fail("Error while setting signal handler!");
    unblock_signal(SIGINT);  // a blocked signal stays blocked across exec
    sleep(5);
    return 0;
}
