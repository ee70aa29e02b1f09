/*
 * Turns a timeline's events and arrows into the short phrases a chart prints. describe words one
 * event by its kind and then, for a call, by its family; sentence words an arrow by its relation
 * and kind, and reads the two events it joins. outside_origins makes one pass over the arrows to
 * learn which signals a traced event sent, then walks the events in order and words the terminal
 * reads and signals whose cause lies outside the trace. Its result runs parallel to the timeline's
 * events, and plan_chart takes it in that form. Nothing is kept between calls: each function
 * builds its string from the timeline it is handed.
 */
#include "chart_words.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace timeline::words {

// Under 10,000 µs the figure is in milliseconds, from there on in seconds, both with two decimals:
// 420 gives "0.42 ms", 1,520,000 gives "1.52 s". Rounding shows at the border, where 9,999 gives
// "10.00 ms" and 10,000 gives "0.01 s".
std::string seconds(Micros micros)
{
    std::array<char, 48> text{};
    if (micros < 10'000)
        std::snprintf(text.data(), text.size(), "%.2f ms", static_cast<double>(micros) / 1e3);
    else
        std::snprintf(text.data(), text.size(), "%.2f s", static_cast<double>(micros) / 1e6);
    return text.data();
}

// %g drops trailing zeros, so a requested 1,500,000 µs reads "1.5 s" and not "1.50 s". It keeps
// six significant digits and turns to an exponent below 0.0001 s: 50 µs gives "5e-05 s".
std::string asked_seconds(Micros micros)
{
    std::array<char, 48> text{};
    std::snprintf(text.data(), text.size(), "%g s", static_cast<double>(micros) / 1e6);
    return text.data();
}

std::string object_name(const Objects& objects, const Descriptor& descriptor, bool between_traced)
{
    // The range check also protects the array index below, since a negative fd cast to size_t
    // would run far past the three names.
    if (descriptor.fd >= 0 && descriptor.fd <= 2 && !between_traced)
        return std::array{"stdin", "stdout", "stderr"}[static_cast<std::size_t>(descriptor.fd)];
    const std::string label = printable(objects.label(descriptor.object));
    // An object without a label still gets a name: its descriptor's number.
    return label.empty() ? std::to_string(descriptor.fd) : label;
}

namespace {

// The mode comes with its leading blank, so describe can append it directly. Access::none is
// worded like a read.
std::string open_mode(const Event& event)
{
    switch (event.access) {
    case Access::write: return " O_WRONLY";
    case Access::read_write: return " O_RDWR";
    case Access::read:
    case Access::none: break;
    }
    return " O_RDONLY";
}

// A message's text as the chart quotes it: without its trailing newlines and blanks.
std::string quoted_text(std::string text)
{
    // The trimming comes before printable, which would turn a newline into an escape that this
    // loop no longer recognises. Blanks and newlines go in any mixture: "hi \n\n" is quoted as
    // "hi".
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return "\"" + printable(text) + "\"";
}

std::string returned(const Event& event)
{
    if (event.has_value && (event.family == Family::fork || event.family == Family::wait))
        return std::to_string(os_pid(event.value));  // the pid, not the task's own number
    return event.has_value ? std::to_string(event.value) : printable(event.result());
}

std::string basename(std::string_view path)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept;
    // "/bin/ls" gives "ls".
    return printable(path.substr(path.rfind('/') + 1));
}

}  // namespace

// Kinds other than a call return at once with a complete phrase. A call starts from its name, its
// family appends what matters, and the failure suffix at the end applies to every family.
std::string describe(const Timeline& t, const Event& event, bool between_traced)
{
    switch (event.kind) {
    case Kind::exited:
        return "exit " + std::to_string(event.status);
    case Kind::killed:
        return "killed by " + printable(event.name());
    case Kind::stopped:
        return "stopped by " + printable(event.name());
    case Kind::signal:
        return event.name() == "SIGCONT" ? "continued (SIGCONT)" : printable(event.name()) + " arrives";
    case Kind::call:
        break;
    }
    std::string text = printable(event.name());
    switch (event.family) {
    case Family::open:
        // A failed open is named by the text of the call itself; a label is looked up through the
        // returned descriptor, which needs an open that worked.
        if (event.failed)
            text += " " + printable(event.text) + open_mode(event);
        else
            text += " " + printable(t.objects.label(event.returned.object)) + open_mode(event);
        break;
    case Family::mknod:
        text += " " + printable(event.text);
        break;
    case Family::read:
    case Family::write:
        text += " " + object_name(t.objects, event.fd, between_traced);
        // A count of 0 means end of file for a read alone; a write of 0 bytes, or a call with no
        // value, gets no figure.
        if (event.has_value && event.value == 0 && event.family == Family::read)
            text += ": end of file";
        else if (event.has_value && event.value != 0)
            text += " " + std::to_string(event.value) + " B";
        break;
    case Family::pipe:
        if (event.fds.size() >= 2)
            text += " [" + std::to_string(event.fds[0].fd) + "," + std::to_string(event.fds[1].fd) + "]";
        break;
    case Family::dup:
    case Family::fcntl:
        text += " " + std::to_string(event.fd.fd) + " -> " + returned(event);
        break;
    case Family::close:
        text += " " + std::to_string(event.fd.fd) + " (" + object_name(t.objects, event.fd, between_traced) + ")";
        break;
    case Family::fork:
    case Family::wait:
    case Family::socket:
    case Family::accept:
    case Family::msgget:
    case Family::semget:
        // A call cut short by the end of the trace returned nothing.
        if (event.has_value || !event.result().empty())
            text += " -> " + returned(event);
        break;
    case Family::exec:
        text += " " + basename(event.text);
        break;
    case Family::exit:
        // The exit call ends just the calling thread, so its name alone would mislead; other calls
        // of this family, such as exit_group, keep their name.
        if (event.name() == "exit")
            text = "exit: this thread ends, the others go on";
        break;
    case Family::kill:
        text += " " + std::to_string(os_pid(event.number));
        // These two calls take a thread id after the process id, so both numbers are shown.
        if (event.name() == "tgkill" || event.name() == "rt_tgsigqueueinfo")
            text += " " + std::to_string(os_pid(event.number2));
        text += " " + printable(event.word());
        break;
    case Family::msgsnd:
    case Family::msgrcv:
        text += " q" + std::to_string(event.number);
        // Type 0 asks msgrcv for the first message of any type, so there is no type to name.
        if (event.family == Family::msgrcv && event.number2 != 0)
            text += " type " + std::to_string(event.number2);
        // A send's text is known even when the call fails; a receive has a message to quote after
        // it succeeds.
        if (event.succeeded() || event.family == Family::msgsnd)
            text += " " + quoted_text(event.text);
        break;
    case Family::semop:
        // to_string writes the minus sign itself but no plus: the row reads "+1", "-1" or "0".
        text += " " + std::string(event.type > 0 ? "+" : "") + std::to_string(event.type);
        break;
    case Family::sleep:
        text += " " + asked_seconds(event.number);
        break;
    case Family::timer:
        if (!event.word().empty())
            text += " " + printable(event.word());
        text += " " + asked_seconds(event.number);
        break;
    case Family::restart:
        // The text is replaced here, not extended; with no detail the call's own name stays.
        if (!event.detail().empty())
            text = "resumes " + printable(event.detail());
        break;
    case Family::select:
        // The first descriptor stands for the whole set. Passing true makes even fd 0 to 2 go by
        // their object's label instead of "stdin".
        if (!event.fds.empty())
            text += " " + object_name(t.objects, event.fds.front(), true);
        break;
    case Family::sigaction: {
        text += " " + printable(event.word());
        const std::string_view action = event.detail();
        // The two standard dispositions are shown as they are, any other action becomes "handler",
        // and a call that set none adds nothing.
        if (action == "SIG_IGN" || action == "SIG_DFL")
            text += " " + std::string(action);
        else if (!action.empty())
            text += " handler";
        break;
    }
    case Family::semctl:
        text += " " + printable(event.word());
        if (event.word() == "SETVAL")
            text += " " + std::to_string(event.type);
        break;
    case Family::msgctl:
        text += " " + printable(event.word());
        break;
    default:
        break;
    }
    if (event.failed)
        text += " x " + printable(event.error().empty() ? event.result() : event.error());
    return text;
}

// Both ends of the arrow index t.events unchecked, so they must be valid. A handover, where the
// receiver did not wait, is worded with the time that passed; other relations name what was
// released.
std::string sentence(const Timeline& t, const Arrow& arrow)
{
    const Event& from = t.events[arrow.from];
    const Event& to = t.events[arrow.to];
    if (arrow.relation == Relation::handover) {
        // Measured from the start of the giving call to the end of the taking one: 1,000,000 to
        // 2,520,000 µs gives "1.52 s". Should the taker end first, the figure is held at 0.
        const std::string waited = seconds(std::max<Micros>(0, to.end() - from.start));
        switch (arrow.kind) {
        case ArrowKind::data: return "written, then read " + waited + " later without waiting";
        case ArrowKind::message: return "queued " + waited + ", taken by " + printable(to.name());
        case ArrowKind::connect: return "queued " + waited + ", taken by " + printable(to.name());
        case ArrowKind::wait: return "the child had ended; the wait found it";
        case ArrowKind::eof: return "no writer left: end of file, found without waiting";
        default: return "taken " + waited + " later without waiting";
        }
    }
    switch (arrow.kind) {
    case ArrowKind::data: return "the data written is read";
    case ArrowKind::eof: return "no writer left: end of file";
    case ArrowKind::ready: return "the data written wakes the wait";
    case ArrowKind::open: return "the other end is open";
    case ArrowKind::message: return "the message is received";
    case ArrowKind::connect: return "the connection is accepted";
    case ArrowKind::semaphore: return "the semaphore is raised";
    case ArrowKind::room:
        if (to.family == Family::msgsnd)
            return std::string("the message taken makes room for the send") +
                   (arrow.inferred ? " (inferred: the queue was filled before the recording)" : "");
        return "the read makes room for the write";
    case ArrowKind::signal: return "the signal is delivered";
    case ArrowKind::fork: {
        const int lane = t.processes.lane_of(to.pid);
        // lane_of can be negative for a task without a lane; the test keeps it from being used as
        // an index, and the words then fall back to a child.
        const bool thread = lane >= 0 && t.processes.lanes()[static_cast<std::size_t>(lane)].thread;
        return thread ? "a thread starts" : "a child is born";
    }
    case ArrowKind::wait: return "the child's exit ends the wait";
    case ArrowKind::join: return "the thread's exit ends the join";
    }
    return {};
}

namespace {

// The most of a typed line the words quote, in columns of its printable form.
constexpr std::size_t typed_columns = 32;

// A terminal: the keyboard and the screen of someone at it (a pseudo-terminal or a console).
bool terminal(const Objects& objects, ObjectId object)
{
    const Object& o = objects[object];
    return o.type == Object::Type::path &&
           (o.id.starts_with("/dev/pts/") || o.id.starts_with("/dev/tty") || o.id == "/dev/console");
}

// What was read, quoted as strace escapes it, cut (with "...") past typed_columns.
std::string quoted_typed(std::string_view text)
{
    // out holds everything so far, kept the longest beginning that leaves three columns for the
    // dots. Both are needed because the overflow shows only later: of 40 letters, kept stops at
    // 29, the 33rd passes the limit, and 29 + 3 fills the 32 columns. A line of exactly 32 is
    // quoted whole.
    std::string out, kept;
    std::size_t columns = 0;
    for (std::size_t i = 0; i < text.size();) {
        // At least one byte is taken each turn, so the loop moves on even where utf8_length gives
        // 0.
        const std::size_t length = std::max<std::size_t>(1, utf8_length(text, i));
        const std::string piece = printable(text.substr(i, length));
        // A character of printable text takes one column; an escape ("\n") one per byte.
        columns += utf8_length(piece, 0) == piece.size() ? 1 : piece.size();
        if (columns <= typed_columns - 3)
            kept = out + piece;
        if (columns > typed_columns) {
            while (!kept.empty() && kept.back() == ' ')
                kept.pop_back();
            return "\"" + kept + "...\"";
        }
        out += piece;
        i += length;
    }
    return "\"" + out + "\"";
}

// The key of the terminal that sends a signal, or nothing.
std::string_view key_of(std::string_view signal)
{
    // These are the usual terminal keys. The empty answer for other signals is what stops
    // outside_origins from crediting a key with something the kernel raised itself, such as
    // SIGSEGV.
    if (signal == "SIGINT")
        return "Ctrl-C";
    if (signal == "SIGQUIT")
        return "Ctrl-\\";
    if (signal == "SIGTSTP")
        return "Ctrl-Z";
    return {};
}

}  // namespace

std::vector<Origin> outside_origins(const Timeline& t, Keyboard keyboard)
{
    // One entry per event at the same index; events with no outside cause keep From::none and
    // empty words.
    std::vector<Origin> origins(t.events.size());
    const bool tour = keyboard == Keyboard::tour;
    std::unordered_set<std::size_t> sent;  // signals a traced event sent
    for (const Arrow& arrow : t.arrows)
        if (arrow.kind == ArrowKind::signal)
            sent.insert(arrow.to);
    std::unordered_map<int, bool> stopped;  // by task: stopped by a signal, not yet continued
    for (std::size_t i = 0; i < t.events.size(); ++i) {
        const Event& event = t.events[i];
        Origin& origin = origins[i];
        if (event.kind == Kind::stopped) {
            stopped[event.pid] = true;
            continue;
        }
        if (event.kind == Kind::call) {
            // A task that makes a call is running again, so its stop is over even if no SIGCONT
            // was seen.
            stopped[event.pid] = false;
            // A read of a terminal that waited returned with what was typed there: no traced
            // process writes the keyboard. A read of nothing is the end of input, Ctrl-D.
            if (event.family == Family::read && t.waited[i] && event.succeeded() && terminal(t.objects, event.fd.object)) {
                origin.from = Origin::From::typed;
                if (event.value == 0)
                    origin.words = tour ? "the tour pressed Ctrl-D" : "you pressed Ctrl-D";
                else
                    origin.words = (tour ? "the tour typed " : "you typed ") + quoted_typed(event.text);
            }
            continue;
        }
        if (event.kind != Kind::signal)
            continue;
        // Read and cleared before the test for traced senders, so a signal sent by a traced
        // process also ends the stopped state and a later SIGCONT is not taken for fg.
        const bool was_stopped = std::exchange(stopped[event.pid], false);
        if (sent.contains(i))
            continue;
        const std::string_view key = key_of(event.name());
        if (event.sender == 0 && event.detail() == "SI_KERNEL" && !key.empty()) {
            // The terminal's driver sends it when the key is pressed on the terminal.
            origin.from = Origin::From::key;
            origin.words = (tour ? "the tour pressed " : "") + std::string(key);
        } else if (event.sender > 0 && !event.detail().starts_with("CLD_") && t.processes.lane_of(event.sender) < 0) {
            // A process the trace knows by its pid only. The shell's fg continues a stopped
            // job with SIGCONT; the trace cannot tell that it was the shell.
            origin.from = Origin::From::untraced;
            origin.words = printable(event.name()) + " from pid " + std::to_string(event.sender) + ", not traced";
            if (event.name() == "SIGCONT" && was_stopped)
                origin.words += " (fg sends this)";
        }
    }
    return origins;
}

}  // namespace timeline::words
