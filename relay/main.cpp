// pty_relay: runs a command on a pseudo-terminal of its own, in the terminal's foreground as a
// shell runs it, and stands at its keyboard and screen: the bytes of its standard input are
// typed on the terminal as they come (a Ctrl-C byte is the interrupt key, a carriage return
// the Enter key), its end is typed as Ctrl-D, and what the terminal shows (the echo of what
// was typed included, each line ending in \r\n) goes to its standard output as it comes. It
// ends when no process holds the terminal any more, with the command's status, 128 + N after
// a death by signal N.
//
//   pty_relay [--stopped-limit SECONDS] [--] COMMAND [ARG...]
//
// A command that stops is left stopped for whoever continues it (kill -CONT, as fg does);
// one still stopped after SECONDS (60 unless said) is hung up, as a closing terminal does,
// and the relay ends with a failure.
//
// The tour plays its lessons through it, so that the programs run as a learner's do: on a
// terminal, with their prompts and lines written as they print them.
#include "terminal_session.hpp"

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// Beyond a day, a limit is no bound a lesson needs.
constexpr long long max_stopped_limit = 24 * 60 * 60;

[[noreturn]] void usage(const char* problem)
{
    if (problem != nullptr)
        std::fprintf(stderr, "pty_relay: %s\n", problem);
    std::fputs("usage: pty_relay [--stopped-limit SECONDS] [--] COMMAND [ARG...]\n"
               "Runs COMMAND on a terminal of its own, typing its standard input there and\n"
               "copying the screen to its standard output; ends with COMMAND's status. A\n"
               "COMMAND stopped for SECONDS (default 60) is hung up, and the status is a failure.\n",
               stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    std::chrono::seconds stopped_limit = relay::default_stopped_limit;
    if (first + 1 < argc && std::string_view(argv[first]) == "--stopped-limit") {
        const std::string_view text = argv[first + 1];
        long long seconds = 0;
        const auto parsed = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || seconds < 1 ||
            seconds > max_stopped_limit)
            usage("--stopped-limit takes a number of seconds, 1 to 86400");
        stopped_limit = std::chrono::seconds(seconds);
        first += 2;
    }
    if (first < argc && std::string_view(argv[first]) == "--")
        ++first;
    if (first >= argc || (argv[first][0] == '-' && argv[first - 1] != std::string_view("--")))
        usage(nullptr);
    // What the terminal shows goes to standard output: with none, it would all be lost, and
    // the run look as if it went well.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::fprintf(stderr, "pty_relay: standard output is closed: what the terminal shows would be lost; "
                             "%s not run\n", argv[first]);
        return 1;
    }
    // A standard stream left closed is /dev/null: else the terminal would take its number. A
    // closed input reads as ended at once (Ctrl-D).
    for (int fd : {STDIN_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != fd)
            return 1;
    // A screen that went away is told once, not a death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        relay::Session session = relay::start_session({argv + first, argv + argc});
        const relay::Relayed relayed = relay::relay(session, STDIN_FILENO, STDOUT_FILENO, stopped_limit);
        const int status = session.await();
        if (relayed.output_error != 0)
            std::fprintf(stderr, "pty_relay: cannot write what the terminal shows: %s\n",
                         std::strerror(relayed.output_error));
        // Output lost, or a command hung up for want of someone to continue it, is a failure
        // even when the command succeeded; its own failure status says more, and is kept.
        if (relayed.output_error != 0 || relayed.hung_up)
            return status != 0 ? status : 1;
        return status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pty_relay: %s\n", error.what());
        return 1;
    }
}
