// pipeline_fcntl: the pipeline "ls -l | wc" built by hand, the pipe ends moved with
// fcntl(F_DUPFD).
//
// Run it alone:  pipeline_fcntl
// The process becomes ls -l, writing the long listing of the working directory into a pipe;
// its child becomes wc, counting what arrives. Only wc's counts (and what ls or wc report)
// appear. Nobody waits for anybody: the shell waits for ls only, so its next prompt may
// come before the counts. The status is that of ls. A stage whose utility cannot be
// started reports it and ends with status 127, as a shell would.
#include "conventions.hpp"

#include <fcntl.h>
#include <unistd.h>

int main()
{
    // With a standard descriptor closed, pipe would hand out its number and the moves below
    // would no longer give the pipeline its shape.
    guard_standard_streams();

    std::array<int, 2> pipe_ends{};  // [0] the read end, [1] the write end
    if (pipe(pipe_ends.data()) == -1)
        fail("Error while creating pipe!");

    const pid_t child = fork();
    if (child == -1)
        fail("Error while creating child process!");

    if (child == 0) {
        // F_DUPFD takes the lowest free descriptor not below its third argument: with 0 just
        // closed, that is 0 itself.
        close(0);
        fcntl(pipe_ends[0], F_DUPFD, 0);
        // Holding no write end, wc sees end of input as soon as ls has ended.
        close(pipe_ends[1]);
        execlp("wc", "wc", nullptr);
        report_error("Error while executing wc!");
        exit_now(127);
    }

    // The same with 1: just closed, it is the lowest free descriptor not below 1.
    close(1);
    fcntl(pipe_ends[1], F_DUPFD, 1);
    close(pipe_ends[0]);
    execlp("ls", "ls", "-l", nullptr);
    report_error("Error while executing ls!");
    exit_now(127);
}
