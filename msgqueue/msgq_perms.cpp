// msgq_perms: reads a message queue's status and changes its permissions with IPC_SET.
//
// Run it alone:  msgq_perms   (then press Enter)
// Creates or opens the queue of this directory's key (project 1), readable and writable
// by its owner alone (0700), prints the key and identifier, and on Enter writes the mode
// 0577 into the queue: the owner keeps read permission and loses write permission. So a
// second run by the same unprivileged user cannot open the queue any more and prints -1.
// The queue stays in the kernel (see its permissions with ipcs -q).
#include "conventions.hpp"

#include <cstdio>
#include <sys/msg.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(1);
    const int queue = msgget(key, IPC_CREAT | 0700);

    printf("Key: %d\n", key);
    printf("Message Queue Identifier: %d\n\n", queue);

    // The status copy, with only its mode replaced, is what IPC_SET writes back: owner,
    // group and byte limit stay as they are. Zeroed first, in case the query fails.
    msqid_ds status{};
    msgctl(queue, IPC_STAT, &status);

    puts("Press enter to change the permissions!");
    getchar();

    status.msg_perm.mode = 0577;
    // Refused when this user is neither the queue's owner nor its creator, or when the queue
    // could not be opened at all (the identifier -1 above).
    if (msgctl(queue, IPC_SET, &status) == -1) {
        report_error("Error while changing permissions!");
        return 1;
    }
    return 0;
}
