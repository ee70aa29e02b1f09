// thread_self: a POSIX thread prints its own handle while the main thread ends alone.
//
// Run it alone:  thread_self
// Prints "Running thread ID is: " and the handle that pthread_self gives the new thread, as
// an unsigned decimal, and ends with status 0. The handle belongs to the threads library:
// it is neither the process id nor the kernel's id of the thread. The main thread ends
// itself with pthread_exit without waiting; the process exits when the thread has ended.
#include "conventions.hpp"

#include <cstdio>
#include <cstring>
#include <pthread.h>

void* thread_func(void*)
{
    printf("Running thread ID is: %lu\n", pthread_self());
    return nullptr;
}

int main()
{
    guard_standard_streams();

    // Default attributes, no argument; the thread is never joined.
    pthread_t thread{};
    // pthread_create returns the error number itself and leaves errno alone.
    const int error = pthread_create(&thread, nullptr, thread_func, nullptr);
    if (error != 0) {
        report_error("Error while creating thread!", strerror(error));
        return 1;
    }

    pthread_exit(nullptr);
}
