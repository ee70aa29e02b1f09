// msgq_create: creates a System V message queue exclusively, so only the first run gets one.
//
// Run it alone, twice, in one directory:  msgq_create; msgq_create
// The first run creates the queue of this directory's key (project 97) and prints its
// identifier; every later run finds the queue there, and its exclusive creation fails:
// the identifier shows as -1. The queue stays in the kernel (see it with ipcs -q).
#include "conventions.hpp"

#include <cstdio>
#include <sys/msg.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(97);
    const int queue = msgget(key, IPC_CREAT | IPC_EXCL | 0777);

    printf("The key of the message queue is %d \n", key);
    printf("The message queue id is %d\n", queue);
    return 0;
}
