// msgq_send: puts one typed line on a System V message queue, as a message of type 1.
//
// Run it, then its partner, in the same directory:  msgq_send; msgq_receive
// Creates or opens the queue of this directory's key (project 101), prints the key and
// the queue identifier, asks for a line and sends it with its NUL. The partner need not
// be running: the message waits on the queue, which stays in the kernel after both end.
// When the queue is full the send waits until a receive has made room.
#include "conventions.hpp"

#include <cstdio>
#include <cstring>
#include <sys/msg.h>

int main()
{
    guard_standard_streams();

    const key_t key = form_key(101);
    const int queue = msgget(key, IPC_CREAT | 0777);

    printf("Key: %d\n", key);
    printf("Message Queue id: %d\n\n", queue);
    if (queue == -1) {
        // A line typed now could not be sent anywhere: do not ask for it.
        report_error("Error while creating message queue!");
        return 1;
    }

    queue_message message{};
    message.mtype = 1;
    puts("Enter message text");
    if (!read_line(message.mtext)) {
        report_error("Error while reading input!");
        return 1;
    }

    // The NUL travels with the text, so a 79-character line makes 80 bytes.
    const std::size_t length = std::strlen(message.mtext.data()) + 1;
    if (msgsnd(queue, &message, length, 0) == -1) {
        report_error("Error while sending message!");
        return 1;
    }
    return 0;
}
