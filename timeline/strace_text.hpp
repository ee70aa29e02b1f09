// strace's own syntax: the argument lists, C strings and descriptor decorations it prints.
// Only the parser reads these; everything after it reads the typed fields of an event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace timeline::strace_text {

// Whether text[at], a '<', opens what strace -y prints behind a descriptor: right after its
// number ("3</dir/myfifo>") or AT_FDCWD ("AT_FDCWD</dir>"); "1<<CAP_KILL" is a shift.
bool opens_decoration(std::string_view text, std::size_t at);
// Length of the decoration that starts at text[0] == '<', through its closing '>'; 0 when the
// text ends first. A path in it may hold any byte: strace (4.22 on) escapes '<', '>', '"' and
// the backslash there, and a socket's name is a C string in which '>' stays as it is.
std::size_t decoration_length(std::string_view text);

// Calls visit(i, c) for each character of text outside the C strings strace prints ("...",
// with backslash escapes) and outside the decorations of descriptors ("3</a)b>"), in order,
// until visit returns true; returns that position, or npos. An unclosed decoration runs to
// the end of text.
template <class Visit>
std::size_t scan_unquoted(std::string_view text, Visit visit)
{
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<' && opens_decoration(text, i)) {
            const std::size_t length = decoration_length(text.substr(i));
            if (length == 0)
                break;
            i += length - 1;
        } else if (visit(i, c)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// What strace -yy prints behind a descriptor's number: "<pipe:[12]>", "</dir/myfifo>",
// "<UNIX-STREAM:[7->8]>", "</dev/null<char 1:3>>".
struct Decoration {
    enum class Type { none, pipe, path, socket, other } type = Type::none;
    std::string id;    // pipe inode, file path, or the socket's own inode
    std::string peer;  // a connected socket's partner inode
};

// A descriptor argument: "3</dir/myfifo>"; fd -1 when text does not start with a number.
struct DecoratedFd {
    int fd = -1;
    Decoration decoration;
    std::size_t length = 0;  // of its text, the number and the decoration
};

// The integer text starts with (decimal, or hexadecimal after "0x"); none when it starts
// with something else or does not fit.
std::optional<long long> leading_integer(std::string_view text);
// Splits a call's argument text at its top-level commas (outside quotes and brackets).
std::vector<std::string_view> split_args(std::string_view args);
// Reads a descriptor with its decoration.
DecoratedFd parse_descriptor(std::string_view text);
// Every decorated descriptor anywhere in text (the sets of select, the pair of pipe).
std::vector<DecoratedFd> descriptors_in(std::string_view text);
// The value of a quoted C string as strace prints it ("a\n\0"), escapes undone; a string
// cut short ("..."...) gives what was shown.
std::string unquote(std::string_view quoted);
// The bytes that text, escaped as strace escapes a C string or a path ("a\76\"b"), stands
// for.
std::string unescape(std::string_view text);
// The value of field=VALUE inside a structure ("{mtype=1, mtext=...}"), up to the next
// top-level comma or closing brace; empty when absent.
std::string_view field(std::string_view text, std::string_view name);

}  // namespace timeline::strace_text
