#include "events.hpp"

#include <charconv>

namespace timeline {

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
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return {};
    return text.substr(open + 2, close - open - 2);
}

Endpoint endpoint_of(std::string_view decoration)
{
    Endpoint endpoint;
    if (decoration.starts_with("pipe:[")) {
        endpoint.type = Endpoint::Type::pipe;
        endpoint.id = std::string(bracketed(decoration));
    } else if (decoration.starts_with("/")) {
        endpoint.type = Endpoint::Type::path;
        // A device's own decoration ("<char 1:3>") is not part of the path.
        endpoint.id = std::string(decoration.substr(0, decoration.find('<')));
    } else if (decoration.find(":[") != std::string_view::npos) {
        // "socket:[5]", "UNIX-STREAM:[5]", "UNIX-STREAM:[5->6]", "UNIX-STREAM:[5,"path"]".
        endpoint.type = Endpoint::Type::socket;
        std::string_view inside = bracketed(decoration);
        inside = inside.substr(0, inside.find(','));
        const auto arrow = inside.find("->");
        endpoint.id = std::string(inside.substr(0, arrow));
        if (arrow != std::string_view::npos)
            endpoint.peer = std::string(inside.substr(arrow + 2));
    } else {
        endpoint.type = Endpoint::Type::other;
        endpoint.id = std::string(decoration);
    }
    return endpoint;
}

}  // namespace

Family family_of(std::string_view call)
{
    static constexpr std::pair<std::string_view, Family> table[] = {
        {"open", Family::open}, {"openat", Family::open}, {"openat2", Family::open},
        {"creat", Family::open}, {"pipe", Family::pipe}, {"pipe2", Family::pipe},
        {"dup", Family::dup}, {"dup2", Family::dup}, {"dup3", Family::dup},
        {"fcntl", Family::fcntl}, {"fcntl64", Family::fcntl}, {"close", Family::close},
        {"read", Family::read}, {"readv", Family::read}, {"recvfrom", Family::read},
        {"recvmsg", Family::read}, {"recv", Family::read},
        {"write", Family::write}, {"writev", Family::write}, {"sendto", Family::write},
        {"sendmsg", Family::write}, {"send", Family::write},
        {"select", Family::select}, {"_newselect", Family::select}, {"pselect6", Family::select},
        {"poll", Family::select}, {"ppoll", Family::select},
        {"fork", Family::fork}, {"vfork", Family::fork}, {"clone", Family::fork},
        {"clone3", Family::fork}, {"execve", Family::exec}, {"execveat", Family::exec},
        {"wait4", Family::wait}, {"waitid", Family::wait}, {"waitpid", Family::wait},
        {"exit", Family::exit}, {"exit_group", Family::exit},
        {"kill", Family::kill}, {"tkill", Family::kill}, {"tgkill", Family::kill},
        {"alarm", Family::timer}, {"setitimer", Family::timer}, {"timer_settime", Family::timer},
        {"nanosleep", Family::sleep}, {"clock_nanosleep", Family::sleep}, {"pause", Family::sleep},
        {"mknod", Family::mknod}, {"mknodat", Family::mknod},
        {"msgget", Family::msgget}, {"msgsnd", Family::msgsnd}, {"msgrcv", Family::msgrcv},
        {"msgctl", Family::msgctl}, {"semget", Family::semget}, {"semctl", Family::semctl},
        {"semop", Family::semop}, {"semtimedop", Family::semop},
        {"socket", Family::socket}, {"bind", Family::bind}, {"listen", Family::listen},
        {"accept", Family::accept}, {"accept4", Family::accept}, {"connect", Family::connect},
        {"rt_sigaction", Family::sigaction}, {"sigaction", Family::sigaction},
    };
    for (const auto& [name, family] : table)
        if (name == call)
            return family;
    return Family::other;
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

std::optional<long long> Event::return_value() const
{
    return leading_integer(result);
}

bool Event::failed() const
{
    const auto value = return_value();
    return kind == Kind::call && (!value || *value == -1) && !result.starts_with("?");
}

bool Event::interrupted() const
{
    return result.starts_with("? ERESTART") || result.find(" EINTR ") != std::string::npos;
}

std::string Endpoint::label() const
{
    switch (type) {
    case Type::pipe:
        return "pipe";
    case Type::path:
        return id.substr(id.rfind('/') + 1);
    case Type::socket:
        return "socket";
    case Type::other:
    case Type::none:
        break;
    }
    return id;
}

std::string Endpoint::channel_written() const
{
    if (type == Type::socket)
        return peer.empty() ? std::string() : "socket:" + id + ">" + peer;
    return type == Type::none ? std::string() : id;
}

std::string Endpoint::channel_read() const
{
    if (type == Type::socket)
        return peer.empty() ? std::string() : "socket:" + peer + ">" + id;
    return type == Type::none ? std::string() : id;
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

Descriptor parse_descriptor(std::string_view text)
{
    Descriptor descriptor;
    std::size_t digits = 0;
    while (digits < text.size() && is_digit(text[digits]))
        ++digits;
    if (digits == 0)
        return descriptor;
    int fd = 0;
    std::from_chars(text.data(), text.data() + digits, fd);
    descriptor.fd = fd;
    if (digits < text.size() && text[digits] == '<') {
        const auto length = decoration_length(text.substr(digits));
        if (length >= 2)
            descriptor.endpoint = endpoint_of(text.substr(digits + 1, length - 2));
    }
    return descriptor;
}

std::vector<Descriptor> descriptors_in(std::string_view text)
{
    std::vector<Descriptor> found;
    std::size_t skip_to = 0;  // past the last decoration read, whose insides are no descriptors
    scan_unquoted(text, [&](std::size_t i, char c) {
        if (i < skip_to || !is_digit(c) || (i > 0 && is_digit(text[i - 1])))
            return false;
        std::size_t end = i;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end < text.size() && text[end] == '<') {
            const auto length = decoration_length(text.substr(end));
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
                text += static_cast<char>(value);
            } else {
                text += e;
            }
        }
    }
    return text;
}

}  // namespace timeline
