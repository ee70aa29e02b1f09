/*
 * Turns strace output into typed events in time order. parse_stream cuts the input into lines for
 * TraceParser::feed, which strips the pid and the time stamp, joins the two halves of an
 * interrupted line through pending_, and passes the text to read_signal, read_exit or read_call;
 * Decoder then fills in a call's fields. A line that cannot be read is counted with a reason and
 * does not stop the parse. Once all input is read, sort_by_time has to run before
 * separate_reused_pids, which tells one holder of a pid from the next by the order of events.
 */
#include "trace_parser.hpp"

#include "strace_text.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <unordered_set>

namespace timeline {

namespace {

using namespace strace_text;

constexpr std::string_view unfinished_mark = " <unfinished ...>";
// Seconds with more digits than this would not fit in Micros with room for a duration.
constexpr int max_second_digits = 12;

// Compares directly instead of calling std::isdigit, whose behaviour is undefined for a negative
// char.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void skip_spaces(std::string_view& text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
}

// Reads a leading integer.
bool take_int(std::string_view& text, int& value)
{
    // from_chars accepts a minus sign but no blank or plus in front, and reports an error for a
    // number that does not fit an int. On failure text stays as it was.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(parsed.ptr - text.data()));
    return true;
}

// "1797549852.657904" (or with fewer or more decimals) as microseconds, below max_micros.
bool take_seconds(std::string_view& text, Micros& micros)
{
    // text and micros change just on success, so that a caller can still inspect the text after a
    // refusal, as read_call does with a duration.
    std::size_t i = 0;
    Micros whole = 0;
    while (i < text.size() && is_digit(text[i])) {
        // The thirteenth digit is refused before it is added, so the seconds stay below 10^12 and
        // the microseconds below 10^18.
        if (i >= max_second_digits)
            return false;
        whole = whole * 10 + (text[i++] - '0');
    }
    if (i == 0 || i >= text.size() || text[i] != '.')
        return false;
    ++i;
    Micros fraction = 0;
    int places = 0;
    // Decimals past the sixth are passed over without rounding: .1234567 gives 123456.
    for (; i < text.size() && is_digit(text[i]); ++i, ++places)
        if (places < 6)
            fraction = fraction * 10 + (text[i] - '0');
    if (places == 0)
        return false;
    // Scales a short fraction up to six places: .5 has one, so 5 becomes 500000.
    for (int p = std::min(places, 6); p < 6; ++p)
        fraction *= 10;
    micros = whole * 1'000'000 + fraction;
    text.remove_prefix(i);
    return true;
}

// Position of the parenthesis that closes the call's argument list, which opened just
// before text; npos when the line ends first.
std::size_t closing_parenthesis(std::string_view text)
{
    // Starts at 1 for the parenthesis already passed. The three kinds of bracket share one count,
    // and scan_unquoted leaves out strings, so in write(1, ")", 1) the last parenthesis is the one
    // found.
    int depth = 1;
    return scan_unquoted(text, [&](std::size_t, char c) {
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            return --depth == 0;
        return false;
    });
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '?';
}

// Turns a view into an offset and a length, which stay valid when the event and its line are
// moved; a view would not, since a short string's characters move with the object. The piece has
// to point into line itself: an empty one, or one from elsewhere, gives a default Span. In
// "close(3) = 0" the piece "close" gives 0 and 5.
Span span_in(const std::string& line, std::string_view piece)
{
    if (piece.empty() || piece.data() < line.data() || piece.data() + piece.size() > line.data() + line.size())
        return {};
    return {static_cast<std::uint32_t>(piece.data() - line.data()), static_cast<std::uint32_t>(piece.size())};
}

// What a report line holds between its marks: "--- X ---" and "+++ X +++" give X.
std::optional<std::string_view> between_marks(std::string_view text, std::string_view mark)
{
    // The length test keeps the two marks from sharing a blank: "--- ---" starts and ends
    // correctly, but its 7 characters are fewer than 4 + 4.
    const std::string opening = std::string(mark) + " ", closing = " " + std::string(mark);
    if (text.size() < opening.size() + closing.size() || !text.starts_with(opening) || !text.ends_with(closing))
        return std::nullopt;
    return text.substr(opening.size(), text.size() - opening.size() - closing.size());
}

// A missing argument and one that is not a number both give none; the caller picks the fallback.
std::optional<long long> int_arg(const std::vector<std::string_view>& args, std::size_t i)
{
    return i < args.size() ? leading_integer(args[i]) : std::nullopt;
}

// Looks for word at each position outside strings and decorations, so a path that contains a
// flag's name does not count. It compares a beginning, not a whole word: "F_DUPFD" would also be
// found in "F_DUPFD_CLOEXEC".
bool has_word(std::string_view text, std::string_view word)
{
    return scan_unquoted(text, [&](std::size_t i, char) { return text.substr(i).starts_with(word); }) !=
           std::string_view::npos;
}

// "{tv_sec=1, tv_nsec=500000000}" (or tv_usec) as microseconds, bounded.
long long timespec_micros(std::string_view text)
{
    // The example above gives 1'000'000 + 500'000 = 1'500'000. A text without tv_sec, such as
    // NULL, gives 0.
    const auto seconds = leading_integer(field(text, "tv_sec"));
    if (!seconds)
        return 0;
    // One second is held back from the limit, so that adding the fraction, at most 999'999, still
    // stays below max_micros.
    const long long whole = std::clamp<long long>(*seconds, 0, max_micros / 1'000'000 - 1);
    long long part = 0;
    if (const auto nanos = leading_integer(field(text, "tv_nsec")))
        part = std::clamp<long long>(*nanos, 0, 999'999'999) / 1000;
    else if (const auto micros = leading_integer(field(text, "tv_usec")))
        part = std::clamp<long long>(*micros, 0, 999'999);
    return whole * 1'000'000 + part;
}

// Fills one event from the pieces of its line. The name and family must be set beforehand, since
// they decide how the arguments are read. The texts passed in must be views into e_.line, because
// the spans are offsets into it. The objects table is shared by the whole trace, so that
// descriptors in different lines can refer to one object.
class Decoder {
public:
    Decoder(Event& event, Objects& objects) : e_(event), objects_(objects) {}

    Descriptor descriptor(const DecoratedFd& d)
    {
        Descriptor out{d.fd, no_object};
        // The cast relies on Object::Type and Decoration::Type having the same values in the same
        // order; a change to one needs the same change to the other.
        const auto type = static_cast<Object::Type>(static_cast<int>(d.decoration.type));
        out.object = objects_.intern(type, d.decoration.id);
        if (type == Object::Type::socket && !d.decoration.peer.empty()) {
            // strace does not always manage to name a socket's peer: every pair it names
            // fills in both sides, for every line.
            const ObjectId peer = objects_.intern(Object::Type::socket, d.decoration.peer);
            objects_.at(out.object).peer = peer;
            objects_.at(peer).peer = out.object;
        }
        return out;
    }

    Span span(std::string_view piece) const { return span_in(e_.line, piece); }

    // The arguments of a call (complete, or cut short for a call that never ended).
    void arguments(std::string_view text)
    {
        // arg() and number() answer with an empty view and with 0 for an argument that is not
        // there, so a call cut short, as in "read(3, ", needs no special case below.
        const auto args = split_args(text);
        const auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string_view(); };
        const auto number = [&](std::size_t i) { return int_arg(args, i).value_or(0); };
        const std::string_view name = e_.name();
        // Taken as a descriptor when it is decorated or when the call's family has one in first
        // place; the pid in kill(1234, SIGTERM) is neither. This comes before the switch because
        // the read and write cases look at e_.fd.
        if (!args.empty() && !args[0].empty() && is_digit(args[0][0]) &&
            (args[0].find('<') != std::string_view::npos || takes_descriptor()))
            e_.fd = descriptor(parse_descriptor(args[0]));
        switch (e_.family) {
        case Family::open: {
            // openat and its relatives put a directory first, which moves the path and the flags
            // one place on. creat has no flags argument and opens for writing.
            const bool at = name != "open" && name != "creat";
            e_.text = unquote(arg(at ? 1 : 0));
            const std::string_view flags = name == "creat" ? std::string_view("O_WRONLY") : arg(at ? 2 : 1);
            // Read access is what remains when neither of the other two flags is there, so
            // O_RDONLY need not be looked for.
            e_.access = has_word(flags, "O_RDWR")     ? Access::read_write
                        : has_word(flags, "O_WRONLY") ? Access::write
                                                      : Access::read;
            e_.cloexec = has_word(flags, "O_CLOEXEC");
            e_.nonblocking = has_word(flags, "O_NONBLOCK");
            e_.directory = has_word(flags, "O_DIRECTORY");
            break;
        }
        case Family::mknod:
            // mknodat has the directory first, so its path and mode are one place further on. The
            // type is 1 for a FIFO and 0 for anything else.
            e_.text = unquote(arg(name == "mknod" ? 0 : 1));
            e_.type = has_word(arg(name == "mknod" ? 1 : 2), "S_IFIFO") ? 1 : 0;
            break;
        case Family::exec:
            e_.text = unquote(arg(name == "execveat" ? 1 : 0));
            break;
        case Family::write:
            // Only what a program prints is shown; the bytes it passes on are counted.
            if (args.size() >= 2 && (e_.fd.fd == 1 || e_.fd.fd == 2 || objects_.is_device(e_.fd.object)))
                e_.text = unquote(args[1]);
            break;
        case Family::read:
            // What is read from a terminal was typed there: the chart quotes it.
            if (args.size() >= 2 && objects_.is_device(e_.fd.object))
                e_.text = unquote(args[1]);
            break;
        case Family::pipe:
        case Family::select:
            // The descriptors sit inside brackets, as in "[3<pipe:[12]>, 4<pipe:[12]>]", so the
            // whole text is searched rather than one argument.
            for (const DecoratedFd& d : descriptors_in(text))
                e_.fds.push_back(descriptor(d));
            e_.cloexec = has_word(text, "O_CLOEXEC");
            break;
        case Family::socket:
            // socketpair gives its two descriptors in an array among the arguments; socket returns
            // its one, which result() reads.
            if (name == "socketpair")
                for (const DecoratedFd& d : descriptors_in(text))
                    e_.fds.push_back(descriptor(d));
            break;
        case Family::dup:
            // The flag belongs to dup3. dup and dup2 have no third argument, so arg(2) is empty
            // and the answer is false.
            e_.cloexec = has_word(arg(2), "O_CLOEXEC");
            break;
        case Family::fcntl:
            e_.word_span = span(arg(1));
            e_.detail_span = span(arg(2));
            // The flag can come from the command itself or from the argument of F_SETFD.
            e_.cloexec = arg(1).starts_with("F_DUPFD_CLOEXEC") || has_word(arg(2), "FD_CLOEXEC");
            break;
        case Family::fork:
            e_.thread = has_word(text, "CLONE_THREAD");
            // The word the kernel clears, and wakes a futex on, when the new task ends:
            // clone3's child_tid, clone's child_tidptr (in an order of arguments that
            // depends on the machine; strace names them all).
            if (has_word(text, "CLONE_CHILD_CLEARTID")) {
                const std::string_view word = field(text, name == "clone3" ? "child_tid" : "child_tidptr");
                e_.number = leading_integer(word).value_or(0);
            }
            break;
        case Family::wait:
            // waitid has the kind of id first and the id second. It returns 0 on success, so the
            // child it found is read from si_pid in its third argument.
            e_.number = number(name == "waitid" ? 1 : 0);
            e_.nonblocking = has_word(text, "WNOHANG");
            if (name == "waitid")
                e_.number2 = leading_integer(field(arg(2), "si_pid")).value_or(0);
            break;
        case Family::exit:
            e_.number = number(0);
            break;
        case Family::kill: {
            // kill(pid, sig), tkill(tid, sig), tgkill(tgid, tid, sig),
            // rt_sigqueueinfo(tgid, sig, info), rt_tgsigqueueinfo(tgid, tid, sig, info).
            const bool two_ids = name == "tgkill" || name == "rt_tgsigqueueinfo";
            // tgkill(100, 101, SIGTERM) gives 100 and 101, with the signal in third place;
            // kill(100, SIGTERM) gives 100 and 0, with the signal in second.
            e_.number = number(0);
            e_.number2 = two_ids ? number(1) : 0;
            e_.word_span = span(arg(two_ids ? 2 : 1));
            break;
        }
        case Family::timer:
            if (name == "alarm") {
                // The seconds are bounded before the multiplication, so that a huge argument
                // cannot overflow: alarm(5) gives 5'000'000.
                e_.number = std::clamp<long long>(number(0), 0, max_micros / 1'000'000 - 1) * 1'000'000;
            } else {
                if (name == "setitimer")
                    e_.word_span = span(arg(0));
                // The new setting is the second argument of setitimer and the third of
                // timer_settime. it_value is the time to the first expiry; the interval is not
                // kept.
                e_.number = timespec_micros(field(arg(name == "setitimer" ? 1 : 2), "it_value"));
            }
            break;
        case Family::sleep:
            // clock_nanosleep has the clock and the flags before its time.
            e_.number = timespec_micros(arg(name == "nanosleep" ? 0 : 2));
            break;
        case Family::msgsnd:
        case Family::msgrcv: {
            e_.number = number(0);
            e_.type = leading_integer(field(arg(1), "mtype")).value_or(0);
            // The text ends at the first zero byte, so a buffer sent with its padding shows just
            // its string; without a zero byte the whole message is kept.
            std::string message = unquote(field(arg(1), "mtext"));
            e_.text = message.substr(0, message.find('\0'));
            const bool receive = e_.family == Family::msgrcv;
            // What number2 holds depends on the family: for msgrcv the type it asked for, its
            // fourth argument, and for msgsnd the size, its third.
            e_.number2 = receive ? number(3) : number(2);
            e_.nonblocking = has_word(arg(receive ? 4 : 3), "IPC_NOWAIT");
            break;
        }
        case Family::semop:
            e_.number = number(0);
            // The argument is an array such as "[{sem_num=0, sem_op=-1, sem_flg=0}]"; without its
            // '[' the text begins at the first structure, where field() can read. The min keeps
            // substr from throwing when the argument is empty. Number and operation come from the
            // first structure, while IPC_NOWAIT is looked for in the whole array.
            e_.number2 = leading_integer(field(arg(1).substr(std::min<std::size_t>(1, arg(1).size())), "sem_num")).value_or(0);
            e_.type = leading_integer(field(arg(1).substr(std::min<std::size_t>(1, arg(1).size())), "sem_op")).value_or(0);
            e_.nonblocking = has_word(arg(1), "IPC_NOWAIT");
            break;
        case Family::semctl:
            e_.number = number(0);
            e_.number2 = number(1);
            e_.word_span = span(arg(2));
            // The fourth argument is kept twice: as a number, 0 when it does not start with one,
            // and as the text strace printed.
            e_.type = number(3);
            e_.detail_span = span(arg(3));
            break;
        case Family::msgctl:
            e_.number = number(0);
            e_.word_span = span(arg(1));
            break;
        case Family::msgget:
            e_.word_span = span(arg(0));
            // The type is 1 when a successful call must have made a new queue: the key is private,
            // or IPC_CREAT comes with IPC_EXCL, which fails on an existing queue. IPC_CREAT alone
            // may have found an old one.
            e_.type = arg(0) == "IPC_PRIVATE" || (has_word(arg(1), "IPC_CREAT") && has_word(arg(1), "IPC_EXCL")) ? 1 : 0;
            break;
        case Family::semget:
            e_.word_span = span(arg(0));
            break;
        case Family::sigaction:
            e_.word_span = span(arg(0));
            // A call that just asks for the current action passes NULL here, and the span stays
            // empty.
            if (arg(1).starts_with("{"))
                e_.detail_span = span(field(arg(1), "sa_handler"));
            break;
        case Family::restart: {
            // "<... resuming interrupted clock_nanosleep ...>"
            const auto at = text.find("interrupted ");
            if (at != std::string_view::npos) {
                // 12 is the length of "interrupted "; the name runs from there to the next blank,
                // here clock_nanosleep.
                const std::string_view rest = text.substr(at + 12);
                e_.detail_span = span(rest.substr(0, rest.find(' ')));
            }
            break;
        }
        default:
            if (e_.is_futex()) {
                // futex(0x7f2d..990, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 8522, NULL, ...)
                e_.number = leading_integer(arg(0)).value_or(0);
                // The operation decides what the third argument means: the value a FUTEX_WAIT
                // expects to find, or the number of waiters a FUTEX_WAKE may wake.
                e_.word_span = span(arg(1));
                e_.number2 = number(2);
            }
            break;
        }
    }

    // What select or poll reported of the descriptors it watched, from its result:
    // "1 (in [3 5], left {...})" from select and pselect6, "1 ([{fd=3, revents=POLLHUP}])"
    // from poll and ppoll.
    void readiness(std::string_view text)
    {
        // A timeout (0), an error (-1) or a call without a result reports nothing ready, so the
        // descriptors stay as they are.
        if (e_.family != Family::select || !e_.has_value || e_.value <= 0)
            return;
        // Marks each entry with this number, since a descriptor can appear in more than one set. A
        // hang-up, once noted, is not replaced by readable.
        const auto mark = [&](long long fd, Ready ready) {
            for (Descriptor& d : e_.fds)
                if (d.fd == fd && d.ready != Ready::hung_up)
                    d.ready = ready;
        };
        if (const auto in = text.find("(in ["); in != std::string_view::npos) {
            // 5 is the length of "(in [". The list ends at the first ']', so the set after "out"
            // is not taken as readable: "(in [3], out [4])" marks 3.
            std::string_view list = text.substr(in + 5);
            list = list.substr(0, list.find(']'));
            int fd = 0;
            while (!list.empty()) {
                skip_spaces(list);
                if (!take_int(list, fd))
                    break;
                mark(fd, Ready::readable);
            }
            return;
        }
        for (auto at = text.find("{fd="); at != std::string_view::npos; at = text.find("{fd=", at + 1)) {
            std::string_view entry = text.substr(at);
            entry = entry.substr(0, entry.find('}') + 1);
            const auto fd = leading_integer(field(entry, "fd"));
            const std::string_view events = field(entry, "revents");
            if (!fd)
                continue;
            // Tested before POLLIN, so an entry with POLLIN|POLLHUP counts as hung up.
            if (has_word(events, "POLLHUP"))
                mark(*fd, Ready::hung_up);
            else if (has_word(events, "POLLIN"))
                mark(*fd, Ready::readable);
        }
    }

    // A call's result: its number, the descriptor it returned, its error.
    void result(std::string_view text)
    {
        e_.result_span = span(text);
        if (const auto value = leading_integer(text)) {
            e_.has_value = true;
            e_.value = *value;
        }
        // A '?' means that strace had no result to show, which is not a failure. Any other text
        // without a number is, and so is -1.
        e_.failed = !text.starts_with("?") && (!e_.has_value || e_.value == -1);
        // The error's name follows the number; a returned descriptor's path, which may hold
        // spaces, comes before it.
        const DecoratedFd returned = parse_descriptor(text);
        const std::string_view after = text.substr(returned.length);
        const auto space = after.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = after.substr(space + 1);
            rest = rest.substr(0, rest.find(' '));
            // An error's name begins with E, which tells it from other remarks after the number,
            // such as "(Timeout)". "-1 ENOENT (No such file or directory)" leaves "ENOENT".
            if (!rest.empty() && rest.front() == 'E')
                e_.error_span = span(rest);
        }
        // Covers a call that the kernel may restart after a signal and one that returned EINTR to
        // the program. error() depends on the span set just above, so this has to follow it.
        e_.interrupted = text.starts_with("? ERESTART") || e_.error() == "EINTR";
        // Without a decoration the number may be a plain count, such as the bytes read, and is not
        // taken as a descriptor.
        if (text.find('<') != std::string_view::npos && e_.has_value && e_.value >= 0)
            e_.returned = descriptor(returned);
    }

private:
    // The families whose first argument is a descriptor even when strace prints the bare number,
    // as in "read(3, ...)". For the others arguments() wants to see a decoration.
    bool takes_descriptor() const
    {
        switch (e_.family) {
        case Family::read: case Family::write: case Family::close: case Family::dup:
        case Family::fcntl: case Family::accept: case Family::connect: case Family::bind:
        case Family::listen:
            return true;
        default:
            return false;
        }
    }

    Event& e_;
    Objects& objects_;
};

constexpr std::string_view signal_name_characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_+";

// "--- SIGINT {si_signo=SIGINT, ...} ---" and "--- stopped by SIGSTOP ---".
bool read_signal(Event& event, std::string& why)
{
    const auto inside = between_marks(event.line, "---");
    if (!inside) {
        why = "a report of a signal without its closing ---";
        return false;
    }
    std::string_view text = *inside;
    // Finds the blank before the details. When there are none this is npos, and the whole text is
    // taken as the name.
    const auto brace = text.find(" {");
    if (text.starts_with("stopped by ")) {
        event.kind = Kind::stopped;
        event.name_span = span_in(event.line, text.substr(11));
    } else {
        event.kind = Kind::signal;
        event.name_span = span_in(event.line, text.substr(0, brace));
    }
    if (event.kind == Kind::signal && brace != std::string_view::npos) {
        const std::string_view details = text.substr(brace + 1);
        // A signal without si_pid gets sender 0. The clamp makes the cast to int lossless whatever
        // the line says.
        event.sender = static_cast<int>(std::clamp<long long>(leading_integer(field(details, "si_pid")).value_or(0), 0, 1 << 30));
        event.detail_span = span_in(event.line, field(details, "si_code"));
    }
    // strace names a signal with letters, digits, '_' and '+' ("SIGRTMIN+3", "SIGRT_2"); any
    // other text there is not a signal strace reported.
    const std::string_view name = event.name();
    if (name.empty() || name.find_first_not_of(signal_name_characters) != std::string_view::npos) {
        why = "a signal without a name strace would print";
        return false;
    }
    return true;
}

// "+++ exited with 0 +++" and "+++ killed by SIGPIPE (core dumped) +++".
bool read_exit(Event& event, std::string& why)
{
    // Filled in beforehand for each failing return below; the caller reads it just when the result
    // is false.
    why = "an end of a process that is neither exited nor killed";
    const auto inside = between_marks(event.line, "+++");
    if (!inside)
        return false;
    std::string_view text = *inside;
    if (text.starts_with("exited with ")) {
        text.remove_prefix(12);
        event.kind = Kind::exited;
        return take_int(text, event.status);
    }
    if (text.starts_with("killed by ")) {
        event.kind = Kind::killed;
        text.remove_prefix(10);
        // Drops what follows the name: "SIGPIPE (core dumped)" leaves "SIGPIPE".
        event.name_span = span_in(event.line, text.substr(0, text.find(' ')));
        return true;
    }
    return false;
}

// "name(args) = result <0.000123>" into a call event; false when it is not one.
bool read_call(Event& event, Objects& objects, std::string& why)
{
    // The views below all point into event.line, which must not change while they are in use. In
    // "close(3) = 0 <0.000010>" the name is "close", the arguments are "3", the duration is 10
    // microseconds and the result is "0".
    const std::string_view text = event.line;
    std::size_t name_end = 0;
    while (name_end < text.size() && is_name_char(text[name_end]))
        ++name_end;
    if (name_end == 0 || name_end >= text.size() || text[name_end] != '(') {
        why = "no system call, signal or exit";
        return false;
    }
    event.name_span = span_in(event.line, text.substr(0, name_end));
    event.family = family_of(event.name());
    std::string_view rest = text.substr(name_end + 1);
    const auto close = closing_parenthesis(rest);
    if (close == std::string_view::npos) {
        why = "a call without the parenthesis that closes its arguments";
        return false;
    }
    const std::string_view args = rest.substr(0, close);
    rest.remove_prefix(close + 1);
    // strace pads a short call with blanks so that the results line up.
    skip_spaces(rest);
    if (!rest.starts_with("= ")) {
        why = "a call without its result";
        return false;
    }
    rest.remove_prefix(2);
    // The duration closes the line: "<0.000123>".
    if (rest.ends_with(">")) {
        // Searches from the end, since a path in the result may hold " <" as well.
        const auto open = rest.rfind(" <");
        if (open != std::string_view::npos) {
            std::string_view figure = rest.substr(open + 2, rest.size() - open - 3);
            Micros duration = 0;
            // The whole figure has to be a time. A last group that does not start with a digit
            // stays in the result as part of its text; one that does but cannot be read refuses
            // the line.
            if (take_seconds(figure, duration) && figure.empty()) {
                event.duration = duration;
                rest = rest.substr(0, open);
            } else if (!figure.empty() && is_digit(figure.front())) {
                why = "a duration out of range";
                return false;
            }
        }
    }
    while (!rest.empty() && rest.back() == ' ')
        rest.remove_suffix(1);
    // readiness() needs the value from result() and the descriptors from arguments(), so it comes
    // last.
    Decoder decoder(event, objects);
    decoder.result(rest);
    decoder.arguments(args);
    decoder.readiness(rest);
    return true;
}

}  // namespace

// Counts each refusal but keeps the details of the first few, so that a large file that is no
// trace does not fill memory with reasons. order counts from 0, the reported line number from 1.
void TraceParser::skip(std::size_t order, std::string why)
{
    ++trace_.skipped;
    if (trace_.first_skipped.size() < skipped_kept)
        trace_.first_skipped.push_back({file_, order + 1, std::move(why)});
}

void TraceParser::feed(std::string_view line)
{
    // Counted before anything can refuse the line, so that order stays its position in the file.
    const std::size_t order = lines_++;
    ++trace_.lines;
    if (line.size() > max_line_length)
        return skip(order, "a line longer than " + std::to_string(max_line_length) + " bytes");
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    std::string_view text = line;
    // Remains 0 when the line has no pid in front, as in a trace of a single process.
    int pid = 0;
    if (text.starts_with("[pid ")) {
        text.remove_prefix(5);
        skip_spaces(text);
        if (!take_int(text, pid) || !text.starts_with("]"))
            return skip(order, "a [pid N] prefix without its number");
        text.remove_prefix(1);
        skip_spaces(text);
    } else {
        // A leading number followed by blanks is the pid; a time stamp has a dot instead.
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[digits]))
            ++digits;
        if (digits > 0 && digits < text.size() && text[digits] == ' ') {
            if (!take_int(text, pid))
                return skip(order, "a process number out of range");
            skip_spaces(text);
        }
    }
    Micros at = 0;
    if (!take_seconds(text, at) || !text.starts_with(" "))
        return skip(order, "no time in seconds since the epoch (strace -ttt)");
    skip_spaces(text);

    if (text.starts_with("<... ")) {
        // "<... read resumed>TAIL": the second half of a call this pid began earlier.
        const auto mark = text.find(" resumed>");
        const auto found = pending_.find(pid);
        if (mark == std::string_view::npos || found == pending_.end())
            return skip(order, "the end of a call whose beginning is not in the trace");
        // Taken out before the halves are joined, so that a refusal below does not leave the first
        // half waiting for another end.
        Pending first = std::move(found->second);
        pending_.erase(found);
        // 9 is the length of " resumed>". The head "read(3, " and the tail "\"a\", 1) = 1" give
        // the line strace would have printed in one piece.
        const std::string_view tail = text.substr(mark + 9);
        if (first.head.size() + tail.size() > max_line_length)
            return skip(order, "a call longer than " + std::to_string(max_line_length) + " bytes");
        const std::size_t before = trace_.events.size();
        // The call takes the time and the line order of its first half, so it sorts to where it
        // began.
        add_call(pid, first.start, first.head + std::string(tail), first.order);
        // strace's figure counts from when it let the call run, which on a busy machine can
        // be well after the call's stamp: the call lasted at least until its second half's
        // stamp, which keeps it in order with the other lines of the file (a thread's exit
        // printed before the return of the join it woke).
        if (trace_.events.size() > before) {
            Event& call = trace_.events.back();
            // A call begun at 100 with a figure of 300, whose second half is stamped 900, gets a
            // duration of 800. The min keeps the call's end within max_micros.
            call.duration = std::max(call.duration, std::min(at - first.start, max_micros - first.start));
        }
        return;
    }
    if (text.ends_with(unfinished_mark) && !text.starts_with("--- ") && !text.starts_with("+++ ")) {
        // A task is in one system call at a time, so a new one means that the old one is over; it
        // is stored before its place in pending_ is taken.
        close_pending(pid, at);
        text.remove_suffix(unfinished_mark.size());
        pending_[pid] = Pending{at, std::string(text), order};
        return;
    }
    Event event;
    event.pid = pid;
    event.start = at;
    event.file = file_;
    event.order = order;
    // Set before the line is read, because the spans are offsets into this string.
    event.line = std::string(text);
    std::string why;
    if (text.starts_with("--- ")) {
        if (!read_signal(event, why))
            return skip(order, why);
        trace_.events.push_back(std::move(event));
        return;
    }
    if (text.starts_with("+++ ")) {
        if (!read_exit(event, why))
            return skip(order, why);
        // The call that the task was in ends at the stamp of its exit. This waits until the report
        // has been read, so a malformed line closes nothing.
        close_pending(pid, at);
        trace_.events.push_back(std::move(event));
        return;
    }
    add_call(pid, at, std::move(event.line), order);
}

// Takes both whole lines and joined halves. The event is stored after read_call has accepted it,
// so a refusal adds to the skipped lines and leaves the events as they were.
void TraceParser::add_call(int pid, Micros start, std::string line, std::size_t order)
{
    Event event;
    event.pid = pid;
    event.start = start;
    event.file = file_;
    event.order = order;
    event.line = std::move(line);
    std::string why;
    if (!read_call(event, trace_.objects, why))
        return skip(order, why);
    trace_.events.push_back(std::move(event));
}

// A call whose process ended (or began another call) before the call returned: it is kept,
// without a result, lasting until then.
void TraceParser::close_pending(int pid, Micros at)
{
    const auto found = pending_.find(pid);
    if (found == pending_.end())
        return;
    Event event;
    event.pid = pid;
    event.start = found->second.start;
    // A stamp before the start, as after the clock was set back, gives 0 rather than a negative
    // duration.
    event.duration = std::max<Micros>(0, at - found->second.start);
    event.file = file_;
    event.order = found->second.order;
    event.resumed = false;
    // The mark that feed() removed is put back, so that the event shows the line as strace wrote
    // it. head leaves it out again, which keeps it away from the arguments.
    event.line = found->second.head + std::string(unfinished_mark);
    pending_.erase(found);
    const std::string_view head = std::string_view(event.line).substr(0, event.line.size() - unfinished_mark.size());
    const auto paren = head.find('(');
    event.name_span = span_in(event.line, head.substr(0, paren));
    event.family = family_of(event.name());
    Decoder decoder(event, trace_.objects);
    if (paren != std::string_view::npos)
        decoder.arguments(head.substr(paren + 1));
    trace_.events.push_back(std::move(event));
}

// Has to run after the last line, or the calls still open there would be missing from the events.
// The pids are copied first because close_pending erases from pending_, which would invalidate the
// iterator of a loop over it. Each call gets its own start as its end, thus a duration of 0.
void TraceParser::finish()
{
    std::vector<std::pair<int, Micros>> left;
    for (const auto& [pid, pending] : pending_)
        left.emplace_back(pid, pending.start);
    for (const auto& [pid, start] : left)
        close_pending(pid, start);
}

// Sorts a list of positions rather than the events themselves, whose temporary copies would
// double the memory, then moves each event once, following the permutation's cycles.
void sort_by_time(std::vector<Event>& events)
{
    // The positions take 32 bits each, so the number of events has to fit in that.
    std::vector<std::uint32_t> order(events.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) {
        const Event& a = events[x];
        const Event& b = events[y];
        // Equal stamps fall back to the file and then to the line, which keeps the lines of one
        // file in the order strace wrote them.
        if (a.start != b.start)
            return a.start < b.start;
        if (a.file != b.file)
            return a.file < b.file;
        return a.order < b.order;
    });
    // order[i] is the event that belongs at i.
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Either the event was in place from the start or an earlier cycle has put it there.
        if (order[i] == i)
            continue;
        // With the events C A B and the order 1 2 0, C is held, A moves to 0, B to 1, and C goes
        // to 2. Each step marks its place as done by setting order[at] to at, so the outer loop
        // passes over it later.
        Event held = std::move(events[i]);
        std::size_t at = i;
        while (order[at] != i) {
            const std::size_t from = order[at];
            events[at] = std::move(events[from]);
            order[at] = static_cast<std::uint32_t>(at);
            at = from;
        }
        events[at] = std::move(held);
        order[at] = static_cast<std::uint32_t>(at);
    }
}

// Gives each later holder of a reused pid an id of its own, so that an id stands for one task in
// the code that follows. The first holder keeps its plain pid. The events must be in time order,
// since an end counts for what comes after it.
void separate_reused_pids(std::vector<Event>& events)
{
    constexpr long long highest_pid = 1 << 22;  // the kernel's PID_MAX_LIMIT
    std::unordered_map<int, int> generation;  // by pid: how many earlier tasks held it
    std::unordered_set<int> ended;            // pids whose task has ended
    const auto is_pid = [](long long number) { return number > 0 && number <= highest_pid; };
    // The task a pid names now; a new one when the pid's last holder has ended.
    const auto task = [&](long long pid, bool born) {
        const int p = static_cast<int>(pid);
        // erase removes the mark, so the generation rises once for an end and not with each later
        // event. Beyond max_generation the further holders share the last id.
        if (born && ended.erase(p)) {
            int& g = generation[p];
            g = std::min(g + 1, max_generation);
        }
        const auto found = generation.find(p);
        return found == generation.end() ? p : task_id(p, found->second);
    };
    for (Event& e : events) {
        if (!is_pid(e.pid))
            continue;
        // Kept because both tables go by the kernel's number, while e.pid is about to be replaced.
        const int pid = e.pid;
        e.pid = task(pid, true);
        // Being named as a sender does not bring a task to life, so a signal from one that has
        // just ended still leads to that task.
        if (e.kind == Kind::signal && is_pid(e.sender))
            e.sender = task(e.sender, false);
        // The fork and the child's own first event both count as a birth. Whichever comes first
        // uses up the mark in ended, so both arrive at the same id.
        if (e.kind == Kind::call && e.family == Family::fork && e.has_value && is_pid(e.value))
            e.value = task(e.value, true);  // a fork makes the pid's new holder
        if (e.kind == Kind::call && e.family == Family::wait) {
            if (e.has_value && is_pid(e.value))
                e.value = task(e.value, false);
            // In the wait and kill families these numbers are pids; elsewhere they hold keys,
            // sizes or times and must stay. is_pid leaves out 0 and negative numbers, such as the
            // -1 of a wait for any child.
            if (is_pid(e.number))
                e.number = task(e.number, false);
            if (is_pid(e.number2))
                e.number2 = task(e.number2, false);
        }
        if (e.kind == Kind::call && e.family == Family::kill) {
            if (is_pid(e.number))
                e.number = task(e.number, false);
            if (is_pid(e.number2))
                e.number2 = task(e.number2, false);
        }
        // Noted after the event has its id, so the end belongs to the task that ended and the next
        // event of this pid to a new one.
        if (e.kind == Kind::exited || e.kind == Kind::killed)
            ended.insert(pid);
    }
}

void parse_stream(std::istream& in, Trace& trace, int file)
{
    // One parser for each input: line numbers and open calls start afresh, while the events and
    // objects go into the shared trace.
    TraceParser parser(trace, file);
    // Reads in blocks rather than with getline, so that a line without an end (a binary file)
    // costs no more memory than max_line_length.
    std::string line;
    bool overlong = false;
    std::vector<char> block(1 << 16);
    // The last block is usually short, which makes read() fail although it delivered bytes;
    // gcount() catches that case.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        const std::string_view chunk(block.data(), static_cast<std::size_t>(in.gcount()));
        std::size_t from = 0;
        while (from < chunk.size()) {
            const auto newline = chunk.find('\n', from);
            const std::string_view piece = chunk.substr(from, newline == std::string_view::npos ? std::string_view::npos : newline - from);
            if (!overlong) {
                if (line.size() + piece.size() > max_line_length) {
                    overlong = true;
                    // The blanks make the line one byte too long, so that feed() refuses it and
                    // still counts it. Its remaining pieces are dropped until the newline.
                    line.assign(max_line_length + 1, ' ');
                } else {
                    line.append(piece);
                }
            }
            // The line goes on in the next block, so what has been gathered stays in line.
            if (newline == std::string_view::npos)
                break;
            parser.feed(line);
            line.clear();
            overlong = false;
            from = newline + 1;
        }
    }
    // The last line may end without a newline.
    if (!line.empty() || overlong)
        parser.feed(line);
    parser.finish();
}

Trace parse_trace(std::istream& in)
{
    Trace trace;
    parse_stream(in, trace, 0);
    sort_by_time(trace.events);
    separate_reused_pids(trace.events);
    return trace;
}

Trace read_traces(const std::vector<std::string>& paths)
{
    Trace trace;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // On Linux a folder can be opened for reading and fails at the first read, so it is
        // recognised here, where the message can say what is wrong.
        struct stat status {};
        const bool found = stat(paths[i].c_str(), &status) == 0;
        if (found && S_ISDIR(status.st_mode))
            throw std::runtime_error(paths[i] +
                                     " is a folder, not a trace: record one with the options that "
                                     "`timeline --strace-options` prints");
        std::ifstream in(paths[i], std::ios::binary);
        if (!in)
            throw std::runtime_error("cannot read the trace " + paths[i]);
        // A first look at a regular file counts its lines, so that the events are allocated
        // once: a vector that grows by doubling holds half as much again while it moves. A
        // pipe (a process substitution, standard input) is read once, as it comes.
        if (found && S_ISREG(status.st_mode)) {
            std::size_t lines = 0;
            std::vector<char> block(1 << 16);
            while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
                lines += static_cast<std::size_t>(std::count(block.data(), block.data() + in.gcount(), '\n'));
            // One event for each line is enough: a call closed by its task's exit takes the place
            // of its own unfinished line. The extra one is for a last line without a newline.
            trace.events.reserve(trace.events.size() + lines + 1);
            // Reading to the end has set failbit, and seekg does nothing until it is cleared.
            in.clear();
            in.seekg(0);
        }
        parse_stream(in, trace, static_cast<int>(i));
        // The normal end of a file sets eofbit and failbit but not badbit, so this tells a read
        // error from the end.
        if (in.bad())
            throw std::runtime_error("cannot read the trace " + paths[i]);
    }
    sort_by_time(trace.events);
    separate_reused_pids(trace.events);
    return trace;
}

}  // namespace timeline
