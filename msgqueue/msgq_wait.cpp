// msgq_wait: waits on a System V message queue until a message of type 1 arrives, then
// prints it.
//
// Run it first, then its partner, in the same directory:  msgq_wait   and, in another
// terminal,  msgq_send
// Creates or opens the queue of this directory's key (project 101, the one msgq_send uses),
// prints the key and the queue identifier, and waits in msgrcv, without IPC_NOWAIT, until a
// message of type 1 is on the queue: the line typed into msgq_send. It prints the message's
// type and text and ends with status 0; the queue stays in the kernel. A message already on
// the queue is taken at once.
#include "conventions.hpp"

#include <cstdio>
#include <sys/msg.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(101);
    if (key == -1)
        fail("Error while computing key!");

    // Started before its partner, it makes the queue, with the mode msgq_send gives it.
    const int queue = msgget(key, IPC_CREAT | 0777);
    if (queue == -1)
        fail("Error while opening message queue!");
    printf("Key: %d\n", key);
    printf("Message Queue id: %d\n\n", queue);
    puts("Waiting for a message of type 1");

    queue_message message{};
    message.mtype = 1;
    // No IPC_NOWAIT: while the queue holds no message of type 1 the call sleeps in the
    // kernel, and a msgsnd of one wakes it. A message longer than the 80 bytes of text
    // fails (no MSG_NOERROR) and stays on the queue.
    if (msgrcv(queue, &message, sizeof message.mtext, message.mtype, 0) == -1)
        fail("Error while receiving message!");

    printf("Message type: %ld\n Message: %.*s\n", message.mtype, text_width, message.mtext.data());
    return 0;
}
