// timer_virtual_arg: the virtual interval timer, armed for ten seconds or ten microseconds,
// with no handler.
//
// Run it alone:  timer_virtual_arg 1    (ten seconds)
//                timer_virtual_arg 2    (ten microseconds)
// Only the first character of the one argument counts. The timer counts only the processor
// time the process spends in user mode, so when other work shares the processor the ten
// seconds take longer. No handler is installed, so when the timer fires SIGVTALRM ends the
// spinning program by its default action, and the shell reports the signal. Any other
// argument, or none, or more than one, prints "Pass 1 for 10s timer or 2 for 10us timer"
// and ends with status 0 at once, with no timer armed.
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
    signal(SIGVTALRM, SIG_DFL);
    unblock_signal(SIGVTALRM);

    if (setitimer(ITIMER_VIRTUAL, &timer, nullptr) == -1)
        fail("Error while setting an interval timer!");

    // The timer advances only while this loop runs, so it must really run: every turn
    // reads the volatile flag, and the compiler can neither drop the loop nor shorten it.
    // Only the timer's signal ends it.
    volatile bool spinning = true;
    while (spinning) {}
}
