// sem_contend: two processes share a binary semaphore: while one holds it, the other's
// semop waits in the kernel until the holder gives it back.
//
// Run it alone:  sem_contend
// Creates or opens the set of one semaphore of this directory's key (project 105) and sets
// it to 1, free. The parent takes it (semop -1) and forks a child, whose own semop -1 now
// waits. The parent holds on until the kernel counts the child among the waiting processes
// (semctl GETNCNT; ten seconds at most), then for a second more, and gives the semaphore
// back (semop +1): that wakes the child, which holds it in its turn, gives it back and ends.
// Each says what it does, its lines starting with "parent:" or "child:". The parent then
// collects the child's end and removes the set (IPC_RMID), so a whole run leaves nothing;
// a run stopped half-way (Ctrl-C) leaves the set, which ipcs -s shows. Status 0, or 1 after
// an error report (of either process).
#include "conventions.hpp"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    guard_standard_streams();
    // An ignored SIGCHLD survives exec and has the kernel reap children by itself: waitpid
    // would find none (ECHILD). At its default the ended child waits for waitpid.
    signal(SIGCHLD, SIG_DFL);

    const key_t key = form_key(105);
    if (key == -1)
        fail("Error while computing key!");

    const int set = semget(key, 1, IPC_CREAT | 0777);
    if (set == -1)
        fail("Error while creating semaphore!");

    const semun free_value{.val = 1};
    if (semctl(set, 0, SETVAL, free_value) == -1)
        fail("Error while initializing semaphore!");

    // One operation on semaphore 0 each: take (-1, waits while it is 0), give back (+1).
    sembuf take{.sem_num = 0, .sem_op = -1, .sem_flg = 0};
    sembuf give{.sem_num = 0, .sem_op = 1, .sem_flg = 0};

    if (semop(set, &take, 1) == -1)
        fail("Error while taking semaphore!");
    puts("parent: took the semaphore");
    // The child gets a copy of the output buffer: empty, or it would print the line again.
    fflush(stdout);

    const pid_t child = fork();
    if (child == -1)
        fail("Error while creating child process!");

    if (child == 0) {
        puts("child: waiting for the semaphore");
        if (semop(set, &take, 1) == -1)
            fail("Error while taking semaphore!");
        puts("child: got the semaphore, giving it back");
        if (semop(set, &give, 1) == -1)
            fail("Error while giving back semaphore!");
        return 0;
    }

    // GETNCNT: how many processes wait for the semaphore to rise. Holding on until the child
    // is one of them makes its wait certain, however late it is scheduled.
    const time_t give_up = time(nullptr) + 10;
    int waiting = 0;
    while ((waiting = semctl(set, 0, GETNCNT)) == 0 && time(nullptr) < give_up)
        usleep(10'000);
    if (waiting == -1)
        fail("Error while counting waiting processes!");
    printf("parent: %d process waits for the semaphore; holding it a second more\n", waiting);
    sleep(1);

    puts("parent: giving the semaphore back");
    if (semop(set, &give, 1) == -1)
        fail("Error while giving back semaphore!");

    int status = 0;
    if (waitpid(child, &status, 0) == -1)
        fail("Error while waiting for child process!");
    if (semctl(set, 0, IPC_RMID) == -1)
        fail("Error while deleting semaphore!");
    puts("parent: the child has ended; the semaphore set is removed");
    // The child has reported its own failure, if any.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
