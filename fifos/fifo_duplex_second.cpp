// fifo_duplex_second: prints the line that comes through "myfifo1" and sends a typed reply
// back through "myfifo2".
//
// Run it with fifo_duplex_first in another terminal, in the same directory; fifo_duplex_first
// creates both FIFOs. Both open "myfifo1" first and "myfifo2" second, so each blocking open
// meets its partner's. Nothing shows here until the partner's user has typed the first line.
#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>

int main()
{
    guard_standard_streams();

    const int from_first = open("myfifo1", O_RDONLY);  // blocks until the partner writes it
    if (from_first == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(from_first))
        fail("Error while opening FIFO file!", "Not a FIFO");
    const int to_first = open("myfifo2", O_WRONLY);  // blocks until the partner reads it
    if (to_first == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(to_first))
        fail("Error while opening FIFO file!", "Not a FIFO");

    // Waits for the first line; a partner that ends without one leaves end of file.
    text_block received{};
    read_block(from_first, received);
    printf("the contetnt of myfifio1 is %.*s \n", text_width, received.data());

    puts("Enter text fro myfifio2");
    text_block reply{};
    if (!read_line(reply)) {
        report_error("Error while reading input!");
        return 1;
    }
    // With SIGPIPE ignored a reader that has gone makes the write fail instead of ending us.
    if (!write_block(to_first, reply)) {
        report_error("Error while writing to FIFO file!");
        return 1;
    }
    return 0;
}
