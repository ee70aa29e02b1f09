// timer_prof_catch: a one-shot profiling interval timer of one second, caught by a handler.
//
// Run it alone:  timer_prof_catch
// The profiling timer counts the processor time the process uses, in user and in kernel
// mode. The program spins until it has used one second of it, then prints
// "Signal SIGPROF has been caught!" and ends with status 0: about one second after the
// start on an idle processor, later when other work shares it. The timer is armed before
// the handler is installed. Redirected to a file or a pipe, the line is lost: the handler
// ends the process at once, discarding buffered output.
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
    puts("Signal SIGPROF has been caught!");
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    // One second, then no reload: the timer fires once.
    const itimerval one_second{.it_interval = {.tv_sec = 0, .tv_usec = 0},
                               .it_value = {.tv_sec = 1, .tv_usec = 0}};
    setitimer(ITIMER_PROF, &one_second, nullptr);

    if (signal(SIGPROF, my_handler) == SIG_ERR)
        fail("Error while assigning signal handler!");
    unblock_signal(SIGPROF);  // a blocked signal stays blocked across exec

    // The timer advances only while this loop runs, so it must really run: every turn
    // reads the volatile flag, and the compiler can neither drop the loop nor shorten it.
    // Only the handler ends it.
    volatile bool spinning = true;
    while (spinning) {}
}
