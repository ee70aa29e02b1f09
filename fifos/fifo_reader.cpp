// fifo_reader: prints one line that another process sends through the named pipe "myfifo".
//
// Run it with fifo_writer or fifo_feeder in another terminal, in the same directory.
// "myfifo" must exist (fifo_writer creates it). Opening the FIFO for reading waits for a
// writer; the one read then waits for the writer's 80-byte block. A writer that ends without
// writing leaves end of file, and the message shows the empty text.
#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>

int main()
{
    guard_standard_streams();

    const int fifo = open("myfifo", O_RDONLY);  // blocks until a writer opens the FIFO
    if (fifo == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(fifo))
        fail("Error while opening FIFO file!", "Not a FIFO");

    text_block received{};
    read_block(fifo, received);
    printf("The text from fifo file is %.*s\n", text_width, received.data());
    return 0;
}
