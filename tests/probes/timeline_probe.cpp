// timeline_probe: small runs that show, under strace, the releases no program of the suite
// makes, so that the timeline's fixtures can be recorded from real programs.
//
//   timeline_probe join     starts a thread that ends at once and one that sleeps 0.3 s,
//                           then joins both: the first join finds its thread gone, the
//                           second waits for its thread's exit
//   timeline_probe hangup poll|select
//                           a child holds a pipe's write end for 0.3 s and ends without
//                           writing; the parent waits in poll (or select) on the read end
//                           until the hang-up, then reads its end of file
#include "conventions.hpp"

#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/select.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void sleep_for(long nanoseconds)
{
    timespec pause{.tv_sec = nanoseconds / 1'000'000'000, .tv_nsec = nanoseconds % 1'000'000'000};
    nanosleep(&pause, nullptr);
}

void* quick(void*) { return nullptr; }

void* slow(void*)
{
    sleep_for(300'000'000);
    return nullptr;
}

int join()
{
    pthread_t first{}, second{};
    if (pthread_create(&first, nullptr, quick, nullptr) != 0 || pthread_create(&second, nullptr, slow, nullptr) != 0)
        fail("Error while creating thread!");
    sleep_for(100'000'000);
    if (pthread_join(first, nullptr) != 0 || pthread_join(second, nullptr) != 0)
        fail("Error while joining thread!");
    return 0;
}

// Whether the read end became readable, or hung up, within ten seconds.
bool wait_readable(int fd, bool use_select)
{
    if (use_select) {
        if (fd >= FD_SETSIZE)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval timeout{.tv_sec = 10, .tv_usec = 0};
        return select(fd + 1, &readable, nullptr, nullptr, &timeout) == 1;
    }
    pollfd watched{.fd = fd, .events = POLLIN, .revents = 0};
    return poll(&watched, 1, 10'000) == 1 && (watched.revents & POLLHUP) != 0;
}

int hangup(bool use_select)
{
    int ends[2];
    if (pipe(ends) == -1)
        fail("Error while creating pipe!");
    const pid_t child = fork();
    if (child == -1)
        fail("Error while forking!");
    if (child == 0) {
        close(ends[0]);
        sleep_for(300'000'000);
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
