// fifo_writer: sends one typed line to another process through the named pipe "myfifo".
//
// Run it with fifo_reader in another terminal, in the same directory, in either order:
//   fifo_writer        (creates "myfifo" when it is missing)
//   fifo_reader
// Opening a FIFO for writing waits for a reader, so the prompt comes only once fifo_reader
// has opened it. The typed line goes into the FIFO as one 80-byte block, which fifo_reader
// prints. If the reader is gone before the line is written, SIGPIPE ends this program.
#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

int main()
{
    guard_standard_streams();

    // A FIFO left by an earlier run is simply used: the creation then fails with EEXIST.
    mkfifo("myfifo", 0777);

    const int fifo = open("myfifo", O_WRONLY);  // blocks until a reader opens the FIFO
    if (fifo == -1)
        fail("Error while opening FIFO file!");
    // Some other file of that name is never written to.
    if (!is_fifo(fifo))
        fail("Error while opening FIFO file!", "Not a FIFO");

    puts("Enter the data");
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
