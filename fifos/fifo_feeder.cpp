// fifo_feeder: sends one typed line into the existing named pipe "myfifo".
//
// Run it, in the same directory as its partner, with fifo_reader (which prints the line) or
// with fifo_wait (which only reports that data arrived). "myfifo" must exist already, left
// by fifo_writer or fifo_wait. Opening the FIFO for writing waits for the partner, so the
// prompt comes only once the partner has opened it. If the partner is gone before the line
// is written, SIGPIPE ends this program.
#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>

int main()
{
    guard_standard_streams();

    const int fifo = open("myfifo", O_WRONLY);  // blocks until a reader opens the FIFO
    if (fifo == -1)
        fail("Error while opening FIFO file!");
    // Some other file of that name is never written to.
    if (!is_fifo(fifo))
        fail("Error while opening FIFO file!", "Not a FIFO");

    puts("Enter data");
    text_block line{};
    if (!read_line(line)) {
        report_error("Error while reading input!");
        return 1;
    }
    // With SIGPIPE ignored a reader that has gone makes the write fail instead of ending us.
    if (!write_block(fifo, line)) {
        report_error("Error while writing to FIFO file!");
        return 1;
    }
    return 0;
}
