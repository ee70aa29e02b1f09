// timeline_probe: small runs that show, under strace, the releases no program of the suite
// makes, so that the timeline's tests and fixtures can trace real programs. Each waits for a
// line (or the end) on standard input at the moment the release is due, so that whoever runs
// it decides when, once the trace shows the other side waiting.
//
//   timeline_probe join     starts a thread that ends at once and one that reads standard
//                           input, then joins both: the first join finds its thread gone
//                           (the probe makes sure it is), the second waits for its thread's
//                           exit after a line or the end of standard input
//   timeline_probe hangup poll|select
//                           a child holds a pipe's write end until standard input ends, and
//                           ends without writing; the parent waits in poll (or select) on
//                           the read end until the hang-up, then reads its end of file
//                           (with SIGCHLD blocked)
#include "conventions.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr time_t patience_seconds = 60;

// Reads standard input until a newline or its end.
void read_line_or_end()
{
    char c = 0;
    while (true) {
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got == 0 || (got == 1 && c == '\n') || (got == -1 && errno != EINTR))
            return;
    }
}

std::atomic<pid_t> quick_tid{0};

void* quick(void*)
{
    quick_tid = gettid();
    return nullptr;
}

void* on_input(void*)
{
    read_line_or_end();
    return nullptr;
}

// Waits, at most patience_seconds, until the thread is gone from /proc/self/task.
void wait_thread_gone()
{
    timespec now{}, deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += patience_seconds;
    const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
    char path[64];
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec)
            fail("Error while waiting for the thread's end!", "it did not end in time");
        const pid_t tid = quick_tid;
        if (tid != 0) {
            snprintf(path, sizeof path, "/proc/self/task/%d", static_cast<int>(tid));
            if (access(path, F_OK) == -1)
                return;
        }
        nanosleep(&pause, nullptr);
    }
}

int join()
{
    pthread_t first{}, second{};
    if (pthread_create(&first, nullptr, quick, nullptr) != 0 ||
        pthread_create(&second, nullptr, on_input, nullptr) != 0)
        fail("Error while creating thread!");
    wait_thread_gone();
    if (pthread_join(first, nullptr) != 0 || pthread_join(second, nullptr) != 0)
        fail("Error while joining thread!");
    return 0;
}

// Whether the read end became readable, or hung up, within patience_seconds.
bool wait_readable(int fd, bool use_select)
{
    if (use_select) {
        if (fd >= FD_SETSIZE)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{.tv_sec = patience_seconds, .tv_usec = 0};
        return select(fd + 1, &readable, nullptr, nullptr, &timeout) == 1;
    }
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&watched, 1, static_cast<int>(patience_seconds * 1000)) == 1 && (watched.revents & POLLHUP) != 0;
}

int hangup(bool use_select)
{
    // The child's SIGCHLD stays pending: under strace its arrival, although ignored, stops the
    // parent and can cut the wait in two (or cost the trace the wait's result).
    sigset_t child_ends;
    sigemptyset(&child_ends);
    sigaddset(&child_ends, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_ends, nullptr);
    int ends[2];
    if (pipe(ends) == -1)
        fail("Error while creating pipe!");
    const pid_t child = fork();
    if (child == -1)
        fail("Error while forking!");
    if (child == 0) {
        close(ends[0]);
        read_line_or_end();
        _exit(0);
    }
    close(ends[1]);
    if (!wait_readable(ends[0], use_select))
        fail("Error while waiting for the hang-up!");
    char byte = 0;
    if (read(ends[0], &byte, 1) != 0)
        fail("Error while reading the end of file!");
    return waitpid(child, nullptr, 0) == child ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && strcmp(argv[1], "join") == 0)
        return join();
    if (argc == 3 && strcmp(argv[1], "hangup") == 0)
        return hangup(strcmp(argv[2], "select") == 0);
    return 2;
}
