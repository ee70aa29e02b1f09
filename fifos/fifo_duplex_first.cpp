// fifo_duplex_first: sends a typed line through "myfifo1" and prints the reply that comes
// back through "myfifo2".
//
// Run it with fifo_duplex_second in another terminal, in the same directory, in either order
// once the FIFOs exist (this program creates them). Both open "myfifo1" first and "myfifo2"
// second, so each blocking open meets its partner's; in the other order both would wait
// forever. Type a line here, see it over there, type the reply there, see it here.
#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

int main()
{
    guard_standard_streams();

    // FIFOs left by an earlier run are simply used: the creations then fail with EEXIST.
    mkfifo("myfifo1", 0777);
    mkfifo("myfifo2", 0777);

    const int to_second = open("myfifo1", O_WRONLY);  // blocks until the partner reads it
    if (to_second == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(to_second))
        fail("Error while opening FIFO file!", "Not a FIFO");
    const int from_second = open("myfifo2", O_RDONLY);  // blocks until the partner writes it
    if (from_second == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(from_second))
        fail("Error while opening FIFO file!", "Not a FIFO");

    puts("Enter the data for myfifo1");
    text_block line{};
    if (!read_line(line)) {
        report_error("Error while reading input!");
        return 1;
    }
    // With SIGPIPE ignored a reader that has gone makes the write fail instead of ending us.
    if (!write_block(to_second, line)) {
        report_error("Error while writing to FIFO file!");
        return 1;
    }

    // Waits for the reply; a partner that ends without one leaves end of file, the empty text.
    text_block reply{};
    read_block(from_second, reply);
    printf("The contetnt of myfifo2 is %.*s\n", text_width, reply.data());
    return 0;
}
