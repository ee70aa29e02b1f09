/*
 * Turns raw trace values into forms that later steps can compare and show: call names become
 * families, kernel objects become small numbers, spans become text, and raw bytes become printable
 * text. Objects hands out an index when it interns an object and takes it back in its label,
 * device and channel queries, where number 0 stands for nothing known. A writer and a reader meet
 * when the two channel queries give the same number.
 */
#include "events.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace timeline {

Family family_of(std::string_view call)
{
    // Names are compared whole, so each variant needs a row of its own: openat2 is not found
    // through openat.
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
        {"poll", Family::select}, {"ppoll", Family::select}, {"ppoll_time64", Family::select},
        {"pselect6_time64", Family::select},
        {"fork", Family::fork}, {"vfork", Family::fork}, {"clone", Family::fork},
        {"clone3", Family::fork}, {"execve", Family::exec}, {"execveat", Family::exec},
        {"wait4", Family::wait}, {"waitid", Family::wait}, {"waitpid", Family::wait},
        {"exit", Family::exit}, {"exit_group", Family::exit},
        {"kill", Family::kill}, {"tkill", Family::kill}, {"tgkill", Family::kill},
        {"rt_sigqueueinfo", Family::kill}, {"rt_tgsigqueueinfo", Family::kill},
        {"alarm", Family::timer}, {"setitimer", Family::timer}, {"timer_settime", Family::timer},
        {"nanosleep", Family::sleep}, {"clock_nanosleep", Family::sleep},
        {"clock_nanosleep_time64", Family::sleep}, {"pause", Family::pause},
        {"rt_sigsuspend", Family::pause}, {"sigsuspend", Family::pause},
        {"rt_sigtimedwait", Family::pause}, {"rt_sigtimedwait_time64", Family::pause},
        {"mknod", Family::mknod}, {"mknodat", Family::mknod},
        {"msgget", Family::msgget}, {"msgsnd", Family::msgsnd}, {"msgrcv", Family::msgrcv},
        {"msgctl", Family::msgctl}, {"semget", Family::semget}, {"semctl", Family::semctl},
        {"semop", Family::semop}, {"semtimedop", Family::semop}, {"semtimedop_time64", Family::semop},
        {"socket", Family::socket}, {"socketpair", Family::socket}, {"bind", Family::bind},
        {"listen", Family::listen}, {"accept", Family::accept}, {"accept4", Family::accept},
        {"connect", Family::connect}, {"rt_sigaction", Family::sigaction},
        {"sigaction", Family::sigaction}, {"restart_syscall", Family::restart},
    };
    for (const auto& [name, family] : table)
        if (name == call)
            return family;
    // futex has no row and ends here too, which is why Event::is_futex looks at the name instead
    // of the family.
    return Family::other;
}

// The same type and id give the same number again. A new object starts without a peer. The push
// may move the list, so a reference taken from it earlier must not be used after this call.
ObjectId Objects::intern(Object::Type type, const std::string& id)
{
    if (type == Object::Type::none)
        return no_object;
    // The type's digit keeps equal ids of different types apart: pipe 7 becomes "17" and path 7
    // becomes "27". One character is enough while the type values stay below 10.
    std::string key(1, static_cast<char>('0' + static_cast<int>(type)));
    key += id;
    // The size before the push is the index the new object will have; the constructor's blank
    // entry makes the first one 1.
    const auto [found, fresh] = index_.try_emplace(std::move(key), static_cast<ObjectId>(list_.size()));
    if (fresh)
        list_.push_back({type, id, no_object});
    return found->second;
}

std::string Objects::label(ObjectId object) const
{
    const Object& o = (*this)[object];
    switch (o.type) {
    case Object::Type::pipe:
        return "pipe";
    case Object::Type::path:
        // "/tmp/myfifo" gives "myfifo". Without a slash rfind returns npos, and adding 1 wraps it
        // to 0, so the whole id is kept.
        return o.id.substr(o.id.rfind('/') + 1);
    case Object::Type::socket:
        return "socket";
    case Object::Type::other:
    case Object::Type::none:
        break;
    }
    return o.id;
}

bool Objects::is_device(ObjectId object) const
{
    const Object& o = (*this)[object];
    return o.type == Object::Type::path && o.id.starts_with("/dev/");
}

ObjectId Objects::channel_written(ObjectId object) const
{
    const Object& o = (*this)[object];
    // When the partner is socket B, the bytes wait at B. channel_read gives B for B itself once
    // its own peer is known, so both ends name one channel.
    if (o.type == Object::Type::socket)
        return o.peer;
    if (o.type == Object::Type::none || o.type == Object::Type::other || is_device(object))
        return no_object;
    return object;
}

ObjectId Objects::channel_read(ObjectId object) const
{
    const Object& o = (*this)[object];
    if (o.type == Object::Type::socket)
        return o.peer == no_object ? no_object : object;
    if (o.type == Object::Type::none || o.type == Object::Type::other || is_device(object))
        return no_object;
    return object;
}

std::string_view Event::piece(Span span) const
{
    // substr throws when it starts beyond the end, so that case gets an empty view first; a length
    // that runs past the end is merely cut. The view points into line and must not outlive it.
    if (span.at > line.size())
        return {};
    return std::string_view(line).substr(span.at, span.length);
}

std::size_t utf8_length(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The caller must keep i below text.size(), since this read is not checked.
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take one
    // byte.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: 0xE2 0x94 0x84 goes from 0x02 to 0x94 to 0x2504.
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // The lead byte alone does not rule these out: 0xE0 0x80 0x80 decodes to 0, and 0xED 0xA0 0x80
    // to the surrogate 0xD800.
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

namespace {

// The length of the printable UTF-8 sequence that starts text[i] (a byte of 0x80 or more):
// 0 when it is not valid, or when it is a C1 control character (U+0080 to U+009F, which some
// terminals obey as they do ESC; encoded as 0xC2 0x80 to 0xC2 0x9F).
std::size_t printable_utf8_length(std::string_view text, std::size_t i)
{
    const std::size_t length = utf8_length(text, i);
    const bool c1 = length == 2 && static_cast<unsigned char>(text[i]) == 0xC2 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    return c1 ? 0 : length;
}

}  // namespace

std::string printable(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += text[i++];
            continue;
        }
        // The test for 0x80 matters: utf8_length gives 1 for ASCII control characters too, so
        // without it an ESC would be copied raw.
        if (const std::size_t length = c >= 0x80 ? printable_utf8_length(text, i) : 0; length > 0) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\v': out += "\\v"; break;
        case '\f': out += "\\f"; break;
        default: {
            std::array<char, 8> escape{};
            // Octal without padding, so 0x1B gives \33 and 0xFF gives \377; the longest, with its
            // final null, takes five of the eight characters.
            std::snprintf(escape.data(), escape.size(), "\\%o", static_cast<unsigned>(c));
            out += escape.data();
        }
        }
        // Only one byte is passed after an escape, so valid text right behind a broken sequence is
        // still read from its own first byte.
        ++i;
    }
    return out;
}

}  // namespace timeline
