// stop_sender: one process stops another by sending it SIGSTOP.
//
// Run it with stop_target's process ID:  stop_sender PID
// The argument is read as atoi reads it: leading blanks and a sign are taken, and reading
// stops at the first character that is not a digit ("123abc" means 123). A result that is not
// a positive process ID is refused with the usage line, because kill() would take 0 as the
// sender's own process group and -1 as every process the user may signal.
#include "conventions.hpp"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    guard_standard_streams();

    constexpr const char* usage = "Pass the PID of the process to whom the SIGSTOP signal is to be sent!";
    if (argc != 2) {
        puts(usage);
        exit_now(0);
    }

    // strtoll reads the number as atoi does; unlike atoi it lets a number too large for a
    // process ID be refused instead of wrapping round to some other process. It is 64 bits
    // wide everywhere: on i686 a long has 32, and strtol would stop at INT_MAX, which passes.
    const long long number = strtoll(argv[1], nullptr, 10);
    if (number <= 0 || number > INT_MAX) {
        puts(usage);
        exit_now(0);
    }
    const auto target = static_cast<pid_t>(number);

    if (kill(target, SIGSTOP) != 0)
        fail("Error while sending signal!");
    printf("Successfully sent SIGSTOP signal to process (%d)\n", target);
    return 0;
}
