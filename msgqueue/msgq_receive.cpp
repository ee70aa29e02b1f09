// msgq_receive: takes the oldest message of type 1 off a System V message queue.
//
// Run it after its partner, in the same directory:  msgq_send; msgq_receive
// Opens the queue of this directory's key (project 101), never creating it, takes one
// message of type 1 without waiting and prints its type and text. Each run takes at most
// one message; the queue stays in the kernel.
#include "conventions.hpp"

#include <cstdio>
#include <sys/msg.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(101);
    const int queue = msgget(key, 0);
    if (queue == -1)
        fail("Error while opening message queue!");

    queue_message message{};
    message.mtype = 1;
    // IPC_NOWAIT: an empty queue fails at once. Without MSG_NOERROR a message longer than
    // the 80 bytes of text fails too, and stays on the queue instead of being cut.
    if (msgrcv(queue, &message, sizeof message.mtext, message.mtype, IPC_NOWAIT) == -1)
        fail("Error while receiving message!");

    printf("Message type: %ld\n Message: %.*s\n", message.mtype, text_width, message.mtext.data());
    return 0;
}
