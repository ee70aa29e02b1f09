#include "strace_text.hpp"

#include <algorithm>
#include <charconv>

namespace timeline::strace_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "pipe:[1234]" and "UNIX-STREAM:[7->8,"name"]" alike: the text inside the square brackets.
std::string_view bracketed(std::string_view text)
{
    const auto open = text.find(":[");
    const auto close = text.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return {};
    return text.substr(open + 2, close - open - 2);
}

Decoration decoration_of(std::string_view text)
{
    Decoration decoration;
    if (text.starts_with("pipe:[")) {
        decoration.type = Decoration::Type::pipe;
        decoration.id = std::string(bracketed(text));
    } else if (text.starts_with("/")) {
        decoration.type = Decoration::Type::path;
        // A device's own decoration ("<char 1:3>") is not part of the path, whose own '<' are
        // escaped.
        std::size_t end = 0;
        while (end < text.size() && text[end] != '<')
            end += text[end] == '\\' ? 2u : 1u;
        decoration.id = unescape(text.substr(0, std::min(end, text.size())));
    } else if (text.find(":[") != std::string_view::npos) {
        // "socket:[5]", "UNIX-STREAM:[5]", "UNIX-STREAM:[5->6]", "UNIX-STREAM:[5,"path"]".
        decoration.type = Decoration::Type::socket;
        std::string_view inside = bracketed(text);
        inside = inside.substr(0, inside.find(','));
        const auto arrow = inside.find("->");
        decoration.id = std::string(inside.substr(0, arrow));
        if (arrow != std::string_view::npos)
            decoration.peer = std::string(inside.substr(arrow + 2));
    } else {
        decoration.type = Decoration::Type::other;
        decoration.id = std::string(text);
    }
    return decoration;
}

// What may follow a decoration's closing '>': the end of the argument (",", ")", a space
// before the duration or another descriptor of a set, "]" or "}" closing one) or the mark
// strace 5.19 on puts behind a deleted file's path ("3</tmp/x>(deleted)"). A '>' of a name,
// escaped by strace since 4.22, is taken as one of the name's when an older strace left it
// bare, unless these follow it.
bool ends_decoration_before(char c)
{
    return c == ',' || c == ')' || c == ' ' || c == ']' || c == '}' || c == '(';
}

// Appends the bytes that escaped text stands for, up to its end or, when in_quotes, the
// quote that closes the C string; returns where it stopped.
std::size_t unescape_into(std::string_view text, std::string& out, bool in_quotes)
{
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes && c == '"')
            break;
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        case 'x': {
            int value = 0;
            const auto* first = text.data() + i + 1;
            const auto* last = text.data() + std::min(text.size(), i + 3);
            const auto parsed = std::from_chars(first, last, value, 16);
            i += static_cast<std::size_t>(parsed.ptr - first);
            out += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
                    value = value * 8 + (text[++i] - '0');
                out += static_cast<char>(value & 0xFF);
            } else {
                out += e;
            }
        }
    }
    return i;
}

}  // namespace

bool opens_decoration(std::string_view text, std::size_t at)
{
    if (at == 0 || at + 1 >= text.size() || text[at] != '<' || text[at + 1] == '<')
        return false;
    const char before = text[at - 1];
    return is_digit(before) || (before >= 'A' && before <= 'Z') || before == '_';
}

std::size_t decoration_length(std::string_view text)
{
    bool quoted = false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (quoted) {
            quoted = c != '"';
        } else if (c == '"' && (text[i - 1] == '[' || text[i - 1] == ',')) {
            quoted = true;  // a socket's name: "UNIX-STREAM:[7->8,"/tmp/a>b"]"
        } else if (c == '>' && (i + 1 == text.size() || ends_decoration_before(text[i + 1]))) {
            return i + 1;
        }
    }
    return 0;
}

std::optional<long long> leading_integer(std::string_view text)
{
    long long value = 0;
    const bool hex = text.starts_with("0x");
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    const auto parsed = std::from_chars(first, last, value, hex ? 16 : 10);
    if (parsed.ec != std::errc() || parsed.ptr == first)
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split_args(std::string_view args)
{
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t from = 0;
    scan_unquoted(args, [&](std::size_t i, char c) {
        switch (c) {
        case '(': case '[': case '{':
            ++depth;
            break;
        case ')': case ']': case '}':
            --depth;
            break;
        case ',':
            if (depth == 0) {
                parts.push_back(args.substr(from, i - from));
                from = i + 1;
                while (from < args.size() && args[from] == ' ')
                    ++from;
            }
            break;
        default:
            break;
        }
        return false;
    });
    if (from < args.size())
        parts.push_back(args.substr(from));
    return parts;
}

DecoratedFd parse_descriptor(std::string_view text)
{
    DecoratedFd descriptor;
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits]))
        ++digits;
    int fd = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + digits, fd);
    if (digits == 0 || parsed.ec != std::errc())
        return descriptor;
    descriptor.fd = fd;
    descriptor.length = digits;
    if (digits < text.size() && text[digits] == '<') {
        const auto length = decoration_length(text.substr(digits));
        if (length >= 2) {
            descriptor.decoration = decoration_of(text.substr(digits + 1, length - 2));
            descriptor.length += length;
        }
    }
    return descriptor;
}

std::vector<DecoratedFd> descriptors_in(std::string_view text)
{
    // scan_unquoted steps over the decorations themselves: a number it shows that one
    // follows is a descriptor.
    std::vector<DecoratedFd> found;
    scan_unquoted(text, [&](std::size_t i, char c) {
        if (!is_digit(c) || (i > 0 && is_digit(text[i - 1])))
            return false;
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end < text.size() && opens_decoration(text, end)) {
            const DecoratedFd descriptor = parse_descriptor(text.substr(i));
            if (descriptor.length == end - i)
                return true;  // an unclosed decoration runs to the end: nothing more to find
            found.push_back(descriptor);
        }
        return false;
    });
    return found;
}

std::string unquote(std::string_view quoted)
{
    std::string text;
    const auto open = quoted.find('"');
    if (open != std::string_view::npos)
        unescape_into(quoted.substr(open + 1), text, true);
    return text;
}

std::string unescape(std::string_view text)
{
    std::string bytes;
    unescape_into(text, bytes, false);
    return bytes;
}

std::string_view field(std::string_view text, std::string_view name)
{
    const std::string key = std::string(name) + "=";
    std::size_t at = std::string_view::npos;
    // The name must begin a member: after the opening brace or a comma and a space.
    scan_unquoted(text, [&](std::size_t i, char) {
        if (text.substr(i).starts_with(key) && (i == 0 || text[i - 1] == '{' || text[i - 1] == ' ')) {
            at = i;
            return true;
        }
        return false;
    });
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = text.substr(at + key.size());
    int depth = 0;
    const auto end = scan_unquoted(rest, [&](std::size_t, char c) {
        if (c == '{' || c == '[' || c == '(')
            ++depth;
        else if (c == '}' || c == ']' || c == ')')
            return depth-- == 0;
        else if (c == ',' && depth == 0)
            return true;
        return false;
    });
    return rest.substr(0, end);
}

}  // namespace timeline::strace_text
