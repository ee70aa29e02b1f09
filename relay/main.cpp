// pty_relay: runs a command on a pseudo-terminal of its own, in the terminal's foreground as a
// shell runs it, and stands at its keyboard and screen: the bytes of its standard input are
// typed on the terminal as they come (a Ctrl-C byte is the interrupt key, a carriage return
// the Enter key), its end is typed as Ctrl-D, and what the terminal shows (the echo of what
// was typed included, each line ending in \r\n) goes to its standard output as it comes. It
// ends when no process holds the terminal any more, with the command's status, 128 + N after
// a death by signal N.
//
//   pty_relay [--] COMMAND [ARG...]
//
// The tour plays its lessons through it, so that the programs run as a learner's do: on a
// terminal, with their prompts and lines written as they print them.
#include "terminal_session.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv)
{
    int first = 1;
    if (first < argc && std::string_view(argv[first]) == "--")
        ++first;
    if (first >= argc || (argv[first][0] == '-' && first == 1)) {
        std::fputs("usage: pty_relay [--] COMMAND [ARG...]\n"
                   "Runs COMMAND on a terminal of its own, typing its standard input there and\n"
                   "copying the screen to its standard output; ends with COMMAND's status.\n",
                   stderr);
        return 2;
    }
    // A standard stream left closed is /dev/null: else the terminal would take its number.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return 1;
    // A screen that went away is told once, not a death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        relay::Session session = relay::start_session({argv + first, argv + argc});
        const relay::Relayed relayed = relay::relay(session, STDIN_FILENO, STDOUT_FILENO);
        const int status = session.await();
        if (relayed.output_error != 0) {
            std::fprintf(stderr, "pty_relay: cannot write what the terminal shows: %s\n",
                         std::strerror(relayed.output_error));
            // Output lost is a failure even when the command succeeded; its own failure
            // status says more, and is kept.
            return status != 0 ? status : 1;
        }
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pty_relay: %s\n", error.what());
        return 1;
    }
}
