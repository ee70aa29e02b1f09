// fifo_wait: waits at most ten seconds for the named pipe "myfifo" to become readable, and
// says whether it did. It never reads the data.
//
// Run it with fifo_feeder (or fifo_writer) in another terminal, in the same directory;
// fifo_wait creates "myfifo" when it is missing, so it may start first. Opening the FIFO for
// reading waits for the writer, so the ten seconds start when the writer connects. A line
// typed in time gives "Data is available now" at once; so does a writer that ends without
// writing (end of file counts as readable). The reported block is discarded unread when the
// FIFO's last descriptor closes.
#include "conventions.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>

int main()
{
    guard_standard_streams();

    timeval timeout{.tv_sec = 10, .tv_usec = 0};

    // A FIFO left by an earlier run is simply used: the creation then fails with EEXIST.
    mkfifo("myfifo", 0777);

    const int fifo = open("myfifo", O_RDONLY);  // blocks until a writer opens the FIFO
    if (fifo == -1)
        fail("Error while opening FIFO file!");
    if (!is_fifo(fifo))
        fail("Error while opening FIFO file!", "Not a FIFO");

    // An fd_set holds descriptors below FD_SETSIZE (1024) only: FD_SET of a higher one would
    // write past the set. With many descriptors inherited the FIFO can land there.
    if (fifo >= FD_SETSIZE) {
        errno = EINVAL;
        fail("Error while waiting for data!");
    }

    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fifo, &readable);
    const int ready = select(fifo + 1, &readable, nullptr, nullptr, &timeout);
    if (ready == -1)
        fail("Error while waiting for data!");
    if (ready == 0)
        puts("No data is available for reading yet");
    else
        puts("Data is available now");
    return 0;
}
