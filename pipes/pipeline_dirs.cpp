// pipeline_dirs: the pipeline "ls -l | grep ^d | wc" built by hand: it counts the
// subdirectories of the working directory.
//
// Run it alone:  pipeline_dirs
// The first child becomes ls -l, the second grep ^d, and the process itself wc, joined by
// two pipes. Only wc's counts (and what the utilities report) appear. The shell waits for
// wc, which ends only after grep and ls, so the counts come before its next prompt. The
// status is that of wc. A stage whose utility cannot be started reports it and ends with
// status 127, as a shell would; the stages after it see end of input.
#include "conventions.hpp"

#include <unistd.h>

int main()
{
    // With a standard descriptor closed, pipe would hand out its number and dup2 below would
    // replace a pipe end instead of that descriptor.
    guard_standard_streams();

    std::array<int, 2> listing{};  // ls to grep: [0] the read end, [1] the write end
    std::array<int, 2> matches{};  // grep to wc
    if (pipe(listing.data()) == -1 || pipe(matches.data()) == -1)
        fail("Error while creating pipe!");

    const pid_t lister = fork();
    if (lister == -1)
        fail("Error while creating child process!");
    if (lister == 0) {
        dup2(listing[1], 1);
        // Every end a stage does not use is closed, so each pipe's write end is held by its
        // writing stage alone and each reader sees end of input when that stage ends.
        close(listing[0]);
        close(matches[0]);
        close(matches[1]);
        execlp("ls", "ls", "-l", nullptr);
        report_error("Error while executing ls!");
        exit_now(127);
    }

    const pid_t filter = fork();
    if (filter == -1)
        fail("Error while creating child process!");
    if (filter == 0) {
        dup2(matches[1], 1);
        dup2(listing[0], 0);
        close(listing[1]);
        close(matches[0]);
        execlp("grep", "grep", "^d", nullptr);
        report_error("Error while executing grep!");
        exit_now(127);
    }

    dup2(matches[0], 0);
    close(listing[0]);
    close(listing[1]);
    close(matches[1]);
    execlp("wc", "wc", nullptr);
    report_error("Error while executing wc!");
    exit_now(127);
}
