// thread_cond: a thread waits on a condition variable until the main thread makes the
// condition true and signals it; the main thread then joins the thread.
//
// Run it alone:  thread_cond
// The thread takes the mutex and waits in pthread_cond_wait, which lets go of the mutex
// while it sleeps, in a loop on the condition (a wait may also end with nobody signalling).
// After a second the main thread sets the condition under the mutex and signals the
// condition variable; the thread wakes, finds the condition true, finishes its work (a
// moment) and ends, while the main thread waits for its end in pthread_join. Each thread
// says what it does, its lines starting with "thread:" or "main:". Status 0, or 1 after an
// error report.
#include "conventions.hpp"

#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

// What the two threads share: the condition (go), the mutex that guards it, and the
// condition variable a change of it is signalled on.
struct Shared {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool go;
};

void* waiter(void* argument)
{
    Shared& shared = *static_cast<Shared*>(argument);
    pthread_mutex_lock(&shared.lock);
    puts("thread: waiting until the condition holds");
    while (!shared.go) {
        const int error = pthread_cond_wait(&shared.changed, &shared.lock);
        if (error != 0)
            fail("Error while waiting on condition variable!", strerror(error));
    }
    pthread_mutex_unlock(&shared.lock);
    puts("thread: the condition holds; finishing my work");
    usleep(200'000);
    puts("thread: done");
    return nullptr;
}

int main()
{
    guard_standard_streams();

    Shared shared{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false};
    pthread_t thread{};
    // The pthread functions return the error number itself and leave errno alone.
    int error = pthread_create(&thread, nullptr, waiter, &shared);
    if (error != 0)
        fail("Error while creating thread!", strerror(error));

    sleep(1);
    pthread_mutex_lock(&shared.lock);
    shared.go = true;
    puts("main: the condition holds now; signalling the thread");
    error = pthread_cond_signal(&shared.changed);
    pthread_mutex_unlock(&shared.lock);
    if (error != 0)
        fail("Error while signalling condition variable!", strerror(error));

    puts("main: waiting for the thread to end");
    error = pthread_join(thread, nullptr);
    if (error != 0)
        fail("Error while joining thread!", strerror(error));
    puts("main: joined the thread");
    return 0;
}
