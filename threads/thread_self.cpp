// thread_self: a POSIX thread prints its own handle while the main thread ends alone.
//
// Run it alone:  thread_self
// Prints "Running thread ID is: " and the handle that pthread_self gives the new thread, as
// an unsigned decimal, and ends with status 0. The handle belongs to the threads library:
// it is neither the process id nor the kernel's id of the thread. The main thread ends
// itself with pthread_exit without waiting; the process exits when the thread has ended.
#include "conventions.hpp"

#include <cstdio>
#include <pthread.h>

void* thread_func(void*)
{
    printf("Running thread ID is: %lu\n", pthread_self());
    return nullptr;
}

int main()
{
    // Default attributes, no argument; the thread is never joined.
    pthread_t thread{};
    pthread_create(&thread, nullptr, thread_func, nullptr);

    pthread_exit(nullptr);
}
