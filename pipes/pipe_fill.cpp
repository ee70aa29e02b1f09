// pipe_fill: a writer fills a pipe until the kernel has no room left; its next write waits
// until the reader at the other end makes room.
//
// Run it alone:  pipe_fill
// Makes a pipe and prints its capacity (fcntl F_GETPIPE_SZ: 65536 bytes unless changed).
// With O_NONBLOCK on the write end it writes blocks of 64 KiB until the full pipe refuses
// one (EAGAIN, where a blocking write would wait) and prints how many bytes went in: the
// capacity. It clears O_NONBLOCK and forks a child, a slow reader: the child sleeps a
// second, then reads the pipe to its end. Meanwhile the parent's write of 4096 bytes more
// waits in the kernel; the child's first read makes room and the write goes through. The
// parent closes its end, the child reads the rest and end of file and prints the total
// (the capacity and 4096), and the parent collects the child's end. Status 0, or 1 after an
// error report (of either process). Leaves nothing behind.
#include "conventions.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    guard_standard_streams();
    // An ignored SIGCHLD survives exec and has the kernel reap children by itself: waitpid
    // would find none (ECHILD). At its default the ended child waits for waitpid.
    signal(SIGCHLD, SIG_DFL);

    std::array<int, 2> pipe_ends{};  // [0] the read end, [1] the write end
    if (pipe(pipe_ends.data()) == -1)
        fail("Error while creating pipe!");

    const int capacity = fcntl(pipe_ends[1], F_GETPIPE_SZ);
    if (capacity == -1)
        fail("Error while asking the pipe's capacity!");
    printf("parent: the pipe holds %d bytes\n", capacity);

    // Non-blocking, a write takes what fits and returns that count; into a full pipe it
    // fails with EAGAIN instead of waiting.
    if (fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK) == -1)
        fail("Error while setting O_NONBLOCK!");
    static std::array<char, 65'536> block;
    block.fill('x');
    long long filled = 0;
    ssize_t written = 0;
    while ((written = write(pipe_ends[1], block.data(), block.size())) > 0)
        filled += written;
    if (errno != EAGAIN)
        fail("Error while writing to pipe!");
    printf("parent: %lld bytes went in, then the full pipe refused more: %s\n", filled, strerror(errno));

    // Blocking again: the next write into the full pipe waits for room.
    if (fcntl(pipe_ends[1], F_SETFL, 0) == -1)
        fail("Error while clearing O_NONBLOCK!");
    // The child gets a copy of the output buffer: empty, or it would print the lines again.
    fflush(stdout);

    const pid_t child = fork();
    if (child == -1)
        fail("Error while creating child process!");

    if (child == 0) {
        // Holding no write end itself, the child sees end of file once the parent closes its.
        close(pipe_ends[1]);
        sleep(1);  // a slow reader
        long long total = 0;
        ssize_t got = 0;
        while ((got = read(pipe_ends[0], block.data(), block.size())) > 0)
            total += got;
        if (got == -1)
            fail("Error while reading from pipe!");
        printf("child: read %lld bytes, then end of file\n", total);
        return 0;
    }

    close(pipe_ends[0]);
    puts("parent: writing 4096 bytes more: the write waits for room");
    fflush(stdout);
    written = write(pipe_ends[1], block.data(), 4096);
    if (written == -1)
        fail("Error while writing to pipe!");
    printf("parent: the child's read made room: %zd more bytes went in\n", written);
    close(pipe_ends[1]);

    int status = 0;
    if (waitpid(child, &status, 0) == -1)
        fail("Error while waiting for child process!");
    // The child has reported its own failure, if any.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
