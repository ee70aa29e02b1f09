#include "conventions.hpp"

#include <cstdio>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

void read_line(text_block& block)
{
    block.fill('\0');
    // "%79[^\n]" stores nothing for an empty line or at end of input: the block stays empty.
    if (scanf("%79[^\n]", block.data()) != 1)
        block[0] = '\0';
}

ssize_t write_block(int fd, const text_block& block)
{
    return write(fd, block.data(), block.size());
}

ssize_t read_block(int fd, text_block& block)
{
    block.fill('\0');
    return read(fd, block.data(), block.size());
}

void print_text(const text_block& block)
{
    printf("%.*s", text_width, block.data());
}

void report_error(const char* text)
{
    perror(text);
}

void report_error(const char* text, const char* description)
{
    fprintf(stderr, "%s: %s\n", text, description);
}

void exit_now(int status)
{
    _exit(status);
}

void fail(const char* text)
{
    report_error(text);
    exit_now(1);
}

void fail(const char* text, const char* description)
{
    report_error(text, description);
    exit_now(1);
}

key_t form_key(int project_id)
{
    return ftok(".", project_id);
}

bool is_fifo(int fd)
{
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

void fill_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            // open() takes the lowest free number, which is fd itself.
            if (open("/dev/null", O_RDWR) == -1)
                return;
        }
    }
}
