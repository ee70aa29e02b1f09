#include "strace_text.hpp"

#include <algorithm>
#include <charconv>

namespace timeline::strace_text {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the decoration that starts at text[0] == '<', through its matching '>'; strace
// nests one inside another for devices ("</dev/null<char 1:3>>") and quotes socket paths.
std::size_t decoration_length(std::string_view text)
{
    int depth = 0;
    const auto end = scan_unquoted(text, [&](std::size_t i, char c) {
        if (c == '<')
            ++depth;
        else if (c == '>' && i > 0 && text[i - 1] != '-')  // "->" joins a socket to its peer
            return --depth == 0;
        return false;
    });
    return end == std::string_view::npos ? 0 : end + 1;
}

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
        // A device's own decoration ("<char 1:3>") is not part of the path.
        decoration.id = std::string(text.substr(0, text.find('<')));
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

}  // namespace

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
        case '(': case '[': case '{': case '<':
            ++depth;
            break;
        case ')': case ']': case '}': case '>':
            // "->" in a socket's decoration and "=>" in a value-result are no brackets.
            if (!(c == '>' && i > 0 && (args[i - 1] == '-' || args[i - 1] == '=')))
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
    if (digits < text.size() && text[digits] == '<') {
        const auto length = decoration_length(text.substr(digits));
        if (length >= 2)
            descriptor.decoration = decoration_of(text.substr(digits + 1, length - 2));
    }
    return descriptor;
}

std::vector<DecoratedFd> descriptors_in(std::string_view text)
{
    std::vector<DecoratedFd> found;
    std::size_t skip_to = 0;  // past the last decoration read, whose insides are no descriptors
    scan_unquoted(text, [&](std::size_t i, char c) {
        if (i < skip_to || !is_digit(c) || (i > 0 && is_digit(text[i - 1])))
            return false;
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end < text.size() && text[end] == '<') {
            const auto length = decoration_length(text.substr(end));
            if (length == 0)
                return true;  // an unclosed decoration runs to the end: nothing more to find
            found.push_back(parse_descriptor(text.substr(i, end - i + length)));
            skip_to = end + length;
        }
        return false;
    });
    return found;
}

std::string unquote(std::string_view quoted)
{
    std::string text;
    const auto open = quoted.find('"');
    if (open == std::string_view::npos)
        return text;
    for (std::size_t i = open + 1; i < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c == '"')
            break;
        if (c != '\\' || i + 1 >= quoted.size()) {
            text += c;
            continue;
        }
        const char e = quoted[++i];
        switch (e) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'v': text += '\v'; break;
        case 'f': text += '\f'; break;
        case 'x': {
            int value = 0;
            const auto* first = quoted.data() + i + 1;
            const auto* last = quoted.data() + std::min(quoted.size(), i + 3);
            const auto parsed = std::from_chars(first, last, value, 16);
            i += static_cast<std::size_t>(parsed.ptr - first);
            text += static_cast<char>(value);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                int value = e - '0';
                for (int k = 0; k < 2 && i + 1 < quoted.size() && quoted[i + 1] >= '0' && quoted[i + 1] <= '7'; ++k)
                    value = value * 8 + (quoted[++i] - '0');
                text += static_cast<char>(value & 0xFF);
            } else {
                text += e;
            }
        }
    }
    return text;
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
