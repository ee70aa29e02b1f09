// timer_real_catch: a one-shot real-time interval timer of one second, caught by a handler.
//
// Run it alone:  timer_real_catch
// About one second (of wall-clock time) after the start it prints
// "Signal SIGALRM has been caught!" and ends with status 0. The timer is armed before the
// handler is installed, then the program spins on the processor until SIGALRM arrives.
// Redirected to a file or a pipe, the line is lost: the handler ends the process at once,
// discarding buffered output.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <sys/time.h>

void my_handler(int)
{
    // printf and puts are not async-signal-safe: a handler that interrupts a stdio call can
    // corrupt the stream. Here the signal arrives while the busy loop calls nothing, so it
    // is tolerable. Handlers in general only write() or set a volatile sig_atomic_t flag
    // that the main code looks at.
    puts("Signal SIGALRM has been caught!");
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    // One second, then no reload: the timer fires once.
    const itimerval one_second{.it_interval = {.tv_sec = 0, .tv_usec = 0},
                               .it_value = {.tv_sec = 1, .tv_usec = 0}};
    setitimer(ITIMER_REAL, &one_second, nullptr);

    if (signal(SIGALRM, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");
    unblock_signal(SIGALRM);  // a blocked signal stays blocked across exec

    // A busy wait the compiler must keep: every turn reads the volatile flag, so the loop
    // cannot be dropped as one without effect. Only the handler ends it.
    volatile bool spinning = true;
    while (spinning) {}
}
