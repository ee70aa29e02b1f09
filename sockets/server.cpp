// server: accepts one client on a local stream socket, prints its greeting and answers it.
//
// Run it first:  server
// then client in another terminal, in the same working directory.
// The socket is of the local family but named through an Internet-style address record:
// the local family reads the port bytes 0x0D 0xE6 as the name of a socket file in the
// working directory. The file stays after the exchange; remove it before the next run,
// or bind fails.
#include "conventions.hpp"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    guard_standard_streams();

    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    if (listener == -1)
        fail("Error while creating socket!");

    // Value-initialised, so the address field and the 8 bytes after it are zero: the name
    // is the two port bytes, ended by the first zero byte of the address field.
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_UNIX;
    socket_address.sin_port = htons(3558);
    socket_address.sin_addr.s_addr = 0;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) == -1)
        fail("Error while binding socket!");
    if (listen(listener, 5) == -1)
        fail("Error while listening on socket!");

    sockaddr_in peer_address{};  // filled by accept, never used
    socklen_t peer_length = sizeof peer_address;
    const int connection = accept(listener, reinterpret_cast<sockaddr*>(&peer_address), &peer_length);
    if (connection == -1)
        fail("Error while accepting connection!");

    // A client that leaves without writing gives end of input: the empty text.
    text_block received{};
    read_block(connection, received);
    puts("Message from the client is ");
    print_text(received);
    putchar('\n');

    // The 16 characters and their NUL. A client that has already gone must not end the
    // server by SIGPIPE: the acknowledgement is then lost, and the server ends normally.
    constexpr char acknowledgement[] = "Ack from Server\n";
    static_assert(sizeof acknowledgement == 17);
    send(connection, acknowledgement, sizeof acknowledgement, MSG_NOSIGNAL);
    return 0;
}
