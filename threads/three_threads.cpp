// three_threads: three POSIX threads each print a line while the main thread ends alone.
//
// Run it alone:  three_threads
// Prints "Running in thread" three times, once from each thread, and ends with status 0.
// The main thread starts the threads and ends itself with pthread_exit without waiting for
// them: the process lives on until its last thread has ended, and only then exits, flushing
// the lines also when standard output is a file or a pipe.
#include "conventions.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <pthread.h>

void* thread_func(void*)
{
    puts("Running in thread");
    return nullptr;
}

int main()
{
    guard_standard_streams();

    // Default attributes, no argument; the threads are never joined.
    std::array<pthread_t, 3> threads{};
    for (pthread_t& thread : threads) {
        // pthread_create returns the error number itself and leaves errno alone.
        const int error = pthread_create(&thread, nullptr, thread_func, nullptr);
        if (error != 0) {
            report_error("Error while creating thread!", strerror(error));
            return 1;
        }
    }

    pthread_exit(nullptr);
}
