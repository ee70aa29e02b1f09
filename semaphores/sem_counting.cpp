// sem_counting: creates a System V set of one semaphore and sets it to 10, for ten holders.
//
// Run it alone:  sem_counting
// Creates or opens the set of this directory's key (project 104) and sets its semaphore
// to 10 on every run, whatever it held before. Prints nothing when all goes well; the set
// stays in the kernel (see it with ipcs -s). Each failed step is reported, status 1.
#include "conventions.hpp"

#include <sys/sem.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(104);
    if (key == -1)
        fail("Error while computing key!");

    const int set = semget(key, 1, IPC_CREAT | 0777);
    if (set == -1)
        fail("Error while creating semaphore!");

    const semun value{.val = 10};
    if (semctl(set, 0, SETVAL, value) == -1)
        fail("Error while initalizing semaphore!");
    return 0;
}
