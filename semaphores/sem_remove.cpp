// sem_remove: creates a System V semaphore set, waits for Enter, and removes the set.
//
// Run it alone:  sem_remove   (then press Enter)
// Creates or opens the set of this directory's key (project 110); while it waits for
// Enter the set can be seen with ipcs -s. It removes only this set: those of sem_binary
// and sem_counting stay. Each failed step is reported and ends the run at once, status 1;
// a removal that fails (the set was removed meanwhile, or is not ours to remove) loses
// the prompt when standard output is not a terminal.
#include "conventions.hpp"

#include <cstdio>
#include <sys/sem.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(110);
    if (key == -1)
        fail("Error while computing key!");

    const int set = semget(key, 1, IPC_CREAT | 0777);
    if (set == -1)
        fail("Error while creating semaphore!");

    puts("Press enter to delete the semaphore!");
    getchar();

    if (semctl(set, 0, IPC_RMID) == -1)
        fail("Error while deleting semaphore!");
    return 0;
}
