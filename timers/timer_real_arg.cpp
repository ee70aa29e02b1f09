// timer_real_arg: the real-time interval timer, armed for ten seconds or ten microseconds,
// with no handler.
//
// Run it alone:  timer_real_arg 1    (ten seconds)
//                timer_real_arg 2    (ten microseconds)
// Only the first character of the one argument counts. The timer counts wall-clock time.
// No handler is installed, so when the timer fires SIGALRM ends the spinning program by its
// default action, and the shell reports the signal. Any other argument, or none, or more
// than one, prints "Pass 1 for 10s timer or 2 for 10us timer" and ends with status 0 at
// once, with no timer armed.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <sys/time.h>

int main(int argc, char* argv[])
{
    guard_standard_streams();

    if (argc != 2 || (argv[1][0] != '1' && argv[1][0] != '2')) {
        puts("Pass 1 for 10s timer or 2 for 10us timer");
        exit_now(0);
    }

    // The first character chooses the time; no reload either way, so the timer fires once.
    const bool ten_seconds = argv[1][0] == '1';
    const itimerval timer{.it_interval = {.tv_sec = 0, .tv_usec = 0},
                          .it_value = ten_seconds ? timeval{.tv_sec = 10, .tv_usec = 0}
                                                  : timeval{.tv_sec = 0, .tv_usec = 10}};
    // Only the default action ends the loop: an ignored or blocked signal, which exec
    // keeps, would leave it spinning for ever.
    signal(SIGALRM, SIG_DFL);
    unblock_signal(SIGALRM);

    if (setitimer(ITIMER_REAL, &timer, nullptr) == -1)
        fail("Error while setting an interval timer!");

    // A busy wait the compiler must keep: every turn reads the volatile flag, so the loop
    // cannot be dropped as one without effect. Only the timer's signal ends it.
    volatile bool spinning = true;
    while (spinning) {}
}
