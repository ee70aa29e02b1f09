// stop_target: SIGSTOP can be neither caught nor ignored; another process can stop this one.
//
// Run it first:  stop_target   then, within 30 seconds and in another terminal,
//                stop_sender PID   with the process ID it printed.
// The offered handler is always refused (an error report with "Invalid argument"), so the
// SIGSTOP stops the process at once inside its 30-second sleep. Continued (fg, bg or
// kill -CONT PID), it finishes what is left of the 30 seconds and ends with status 0.
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void handler(int)
{
    // Never runs: the system refuses a handler for SIGSTOP. Were it to run, it would do so
    // while main sleeps, in no stdio call; handlers in general only write() or set a
    // volatile sig_atomic_t flag, since stdio is not async-signal-safe.
    puts("Received SIGSTOP signal!");
    _exit(0);  // immediate exit: the buffer is discarded, a terminal has shown the line
}

int main()
{
    guard_standard_streams();

    printf("Process ID: %d\n", getpid());
    // The system refuses any handler for SIGSTOP: this report is the expected outcome.
    if (signal(SIGSTOP, handler) == SIG_ERR)
        report_error("Error while catching signal!");
    puts("Putting the process to sleep for 30s");
    // The partner needs the process ID now, even when the output goes to a file or a pipe.
    fflush(stdout);
    sleep(30);
    return 0;
}
