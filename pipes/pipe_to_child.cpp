// pipe_to_child: a parent passes one typed line to the child it forks, through a pipe.
//
// Run it alone:  pipe_to_child
// Both processes announce themselves; the parent asks for a line and writes it into the
// pipe as one 80-byte block; the child reads the block and prints its text. The shell
// waits for the parent only, so its next prompt may come before the child's last lines.
#include "conventions.hpp"

#include <cstdio>
#include <unistd.h>

int main()
{
    guard_standard_streams();

    std::array<int, 2> pipe_ends{};  // [0] the read end, [1] the write end
    if (pipe(pipe_ends.data()) == -1)
        fail("Error while creating pipe!");

    const pid_t child = fork();
    if (child == -1)
        fail("Error while creating child process!");

    if (child == 0) {
        puts("you are in the child process");
        puts("the data received from the parent is ");
        // Holding no write end itself, the child sees end of input should the parent die
        // before writing, instead of waiting forever.
        close(pipe_ends[1]);
        text_block received{};
        read_block(pipe_ends[0], received);
        print_text(received);
        putchar('\n');
        puts("out of the child process");
        return 0;
    }

    puts("you are in the parent process");
    puts("enter data that you want to send to child process using pipe");
    text_block line{};
    if (!read_line(line)) {
        report_error("Error while reading input!");
        return 1;
    }
    write_block(pipe_ends[1], line);
    puts("out of parent process");
    return 0;
}
