// client: connects to server's local stream socket, greets it and prints the answer.
//
// Run it while server waits, in another terminal in the same working directory:  client
// It finds the server through the same address record, hence the same socket file, in
// its own working directory: started anywhere else it does not reach the server.
#include "conventions.hpp"

#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

int main()
{
    guard_standard_streams();

    const int endpoint = socket(AF_UNIX, SOCK_STREAM, 0);
    if (endpoint == -1)
        fail("Error while creating socket!");

    // The same record as server's: the name is the two port bytes 0x0D 0xE6.
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_UNIX;
    socket_address.sin_port = htons(3558);
    socket_address.sin_addr.s_addr = 0;
    if (connect(endpoint, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) == -1)
        fail("Error while connecting to server!");

    // 17 bytes: the 13 characters, their NUL and three zero bytes that carry nothing.
    constexpr char greeting[17] = "Hello server\n";
    // With SIGPIPE ignored a server that has gone makes the write fail instead of ending us.
    if (write(endpoint, greeting, sizeof greeting) != static_cast<ssize_t>(sizeof greeting)) {
        report_error("Error while writing to socket!");
        return 1;
    }

    text_block received{};
    read_block(endpoint, received);
    puts("Message from the server is");
    print_text(received);
    putchar('\n');
    return 0;
}
