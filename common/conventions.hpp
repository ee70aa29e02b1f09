// The few rules every program of the suite follows: the 80-byte text unit that travels
// between processes, reading a typed line, printing a received text, reporting a failed
// call, ending at once, and forming a System V key from the working directory.
//
// The helpers are thin on purpose: a program still shows the calls it is about
// (pipe, fork, open, write, read, msgsnd, ...) in the order it makes them.
#pragma once

#include <array>
#include <cstddef>
#include <sys/types.h>

struct semid_ds;

// One line of at most 79 characters and its NUL. Senders always write all 80 bytes;
// receivers read at most 80 bytes and use the text up to the first NUL.
inline constexpr std::size_t text_block_size = 80;
using text_block = std::array<char, text_block_size>;
static_assert(sizeof(text_block) == 80);

// The longest text a block holds, and the printf precision that keeps a printed text
// inside its block even when the block holds no NUL ("%.*s" with text_width).
inline constexpr std::size_t max_text_length = text_block_size - 1;
inline constexpr int text_width = static_cast<int>(text_block_size);

// Console line input: zero-fills the block, then takes the characters of standard input up
// to the next newline, at most 79 of them. The newline (and the rest of an over-long line)
// stays unread. An empty line or end of input leaves the empty text and counts as read.
// Returns false when standard input could not be read (a directory, a read error, a
// non-blocking descriptor with nothing in it): the block is then empty and must not be sent.
[[nodiscard]] bool read_line(text_block& block);

// write() of the whole 80-byte block to fd, whatever the length of its text. True when
// all 80 bytes went out.
bool write_block(int fd, const text_block& block);

// Zero-fills the block, then makes one read() of at most 80 bytes from fd into it.
ssize_t read_block(int fd, text_block& block);

// Prints the block's text up to its first NUL, never past its 80 bytes, with no newline.
void print_text(const text_block& block);

// Error report: text, colon, blank and the description of errno, on standard error.
void report_error(const char* text);
// The same with a description of our own, for failures that errno does not name.
void report_error(const char* text, const char* description);

// Immediate exit: ends the process at once, running no exit handlers; buffered standard
// output is discarded (a line already shown on a terminal stays shown).
[[noreturn]] void exit_now(int status);

// Error report followed by immediate exit with status 1.
[[noreturn]] void fail(const char* text);
[[noreturn]] void fail(const char* text, const char* description);

// A blocked signal stays blocked across exec: a program whose demonstration needs the signal
// delivered unblocks it (sigprocmask with SIG_UNBLOCK) before it waits for it.
void unblock_signal(int signal_number);

// The System V key of the working directory "." and a one-byte project identifier.
key_t form_key(int project_id);

// True when fd is open on a FIFO (named or anonymous pipe).
bool is_fifo(int fd);

// The first call of every program. It opens /dev/null on any of the standard descriptors
// 0, 1, 2 that is closed, so that descriptors handed out later (a FIFO, a pipe, a socket)
// never land on a standard number: a program started with `>&-` would otherwise print its
// prompt into its own FIFO. It also makes a program that ends by returning from main (or by
// exit) check that its standard output was really written: if not, "Error while writing
// output!" and the error's description go to standard error and the status becomes 1.
// Immediate exits skip that check and discard the buffer, as they always do.
void guard_standard_streams();

// The record that msgq_send and msgq_receive pass to the queue calls: the type, then the
// text. The lengths the calls take and return count the text only.
struct queue_message {
    long mtype;
    text_block mtext;
};

// The fourth argument of semctl; the system leaves its declaration to the program.
union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};
