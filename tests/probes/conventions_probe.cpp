// conventions_probe: lets the tests drive the shared conventions in a real process.
//
//   conventions_probe line      console line input; prints "[text]", the next unread
//                               character's code (-1 at end of input), and "read" or "error"
//   conventions_probe receive   fills a block with 'G', reads one block from standard input
//                               and prints its text between brackets
//   conventions_probe unbounded prints a full block of 80 'x' without NUL, followed in memory
//                               by other bytes, then "|"
//   conventions_probe key ID    prints the System V key of "." and project identifier ID
#include "conventions.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (argc < 2)
        return 2;
    if (strcmp(argv[1], "line") == 0) {
        text_block block;
        block.fill('G');
        const bool read = read_line(block);
        printf("[%.*s]\n", text_width, block.data());
        printf("%d\n", getchar());
        puts(read ? "read" : "error");
    } else if (strcmp(argv[1], "receive") == 0) {
        text_block block;
        block.fill('G');
        read_block(0, block);
        putchar('[');
        print_text(block);
        puts("]");
    } else if (strcmp(argv[1], "unbounded") == 0) {
        struct {
            text_block block;
            char after[8];
        } memory;
        memory.block.fill('x');
        memset(memory.after, 'Z', sizeof memory.after);
        print_text(memory.block);
        puts("|");
    } else if (strcmp(argv[1], "key") == 0 && argc == 3) {
        printf("%d\n", form_key(atoi(argv[2])));
    } else {
        return 2;
    }
    return 0;
}
