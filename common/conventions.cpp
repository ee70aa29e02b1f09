#include "conventions.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

// Takes at most max_text_length characters: the width in the conversion is that number,
// and the assertion keeps the two together should the block ever change size.
constexpr const char* line_format = "%79[^\n]";
static_assert(max_text_length == 79, "the width in line_format is max_text_length");

bool read_line(text_block& block)
{
    block.fill('\0');
    // The conversion stores nothing for an empty line or at end of input: the block stays
    // empty. Only the stream's error flag tells a failed read from the end of input.
    if (scanf(line_format, block.data()) != 1)
        block.fill('\0');
    return !ferror(stdin);
}

bool write_block(int fd, const text_block& block)
{
    return write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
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

void unblock_signal(int signal_number)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, signal_number);
    sigprocmask(SIG_UNBLOCK, &signals, nullptr);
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

namespace {

// Runs at exit: whatever is still buffered is written now, and a failure now or earlier
// (a full disk, /dev/full, a reader that has gone) turns the status into 1.
void check_standard_output()
{
    errno = 0;
    if (fflush(stdout) == 0 && !ferror(stdout))
        return;
    // A failure of an earlier flush has left no errno behind: call it an input/output error.
    report_error("Error while writing output!", strerror(errno != 0 ? errno : EIO));
    _exit(1);
}

}  // namespace

void guard_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            // open() takes the lowest free number, which is fd itself.
            if (open("/dev/null", O_RDWR) == -1)
                break;
        }
    }
    atexit(check_standard_output);
}
