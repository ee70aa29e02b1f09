/*
 * Captures the kernel's System V message queues and semaphore sets, turns them into line-based
 * text and back, and carries that text to and from disk. On the way out, read_system_state fills a
 * StartState, which write_start_state formats and puts in a new file. On the way in,
 * read_start_state loads the whole file and parse_start_state checks it line by line. Formatter
 * and parser must agree on record names, field names and field order, because Fields accepts a
 * field only in its place. Failures are thrown as std::runtime_error, so a caller never receives a
 * half-parsed state.
 */
#include "start_state.hpp"

#include "fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>

namespace timeline {

namespace {

// Written and compared as a whole line, so a changed version number makes the parser refuse the
// file.
constexpr std::string_view header = "timeline-start-state 1";
// Bounds on what a reading can hold, as the kernel bounds it: far above any real figure,
// and low enough that no sum of them overflows.
constexpr long long max_id = 0x7fffffff;
constexpr long long max_count = 1LL << 40;
// A count of semaphores may reach 65536, but a semaphore's number only 65535, since numbers start
// at 0.
constexpr long long max_semaphores = 1 << 16;
constexpr long long max_value = 32767;  // SEMVMX
constexpr std::size_t max_file = 16 << 20;

// semctl's fourth argument, which the caller must define.
union SemaphoreArgument {
    int value;
    semid_ds* set;
    unsigned short* values;
    seminfo* info;
};

std::string error_text(int error)
{
    // Copied into a string at once, because strerror may reuse its buffer on the next call.
    return std::strerror(error);
}

// Being noreturn matters to the callers: parse_start_state, for one, dereferences a set pointer
// right after the null check that ends here.
[[noreturn]] void malformed(std::size_t line, const std::string& why)
{
    throw std::runtime_error("line " + std::to_string(line) + ": " + why);
}

// One "name=value" field, in its place: a decimal number within [0, max], or a key in hex.
class Fields {
public:
    // Keeps a view, not a copy, so the line's text must outlive the object. Each read consumes its
    // field from the front, so calls must follow the order of the format.
    Fields(std::string_view rest, std::size_t line) : rest_(rest), line_(line) {}

    long long number(std::string_view name, long long max)
    {
        const std::string_view text = value(name);
        long long n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        // from_chars stops at the first character that doesn't fit, so "12x" is caught by the end
        // check, and it accepts a minus sign, so "-1" is caught by n < 0. An empty value or an
        // overflow sets error.
        if (error != std::errc() || end != text.data() + text.size() || n < 0 || n > max)
            malformed(line_, std::string(name) + " must be a whole number from 0 to " + std::to_string(max) + ", not \"" +
                                 std::string(text.substr(0, 40)) + "\"");
        return n;
    }

    std::uint32_t key()
    {
        const std::string_view text = value("key");
        std::uint32_t key = 0;
        // from_chars doesn't take the "0x" prefix itself, so it is checked here and skipped below.
        // Ten characters leave eight digits, which is as much as 32 bits hold. The min keeps the
        // start pointer inside a text shorter than two characters.
        const bool hex = text.starts_with("0x") && text.size() > 2 && text.size() <= 10;
        const auto [end, error] = std::from_chars(text.data() + std::min<std::size_t>(2, text.size()),
                                                  text.data() + text.size(), key, 16);
        if (!hex || error != std::errc() || end != text.data() + text.size())
            malformed(line_, "key must be 0x and up to 8 hexadecimal digits, not \"" + std::string(text.substr(0, 40)) + "\"");
        return key;
    }

    // To be called after the last field: without it, extra text on a line would pass unnoticed.
    void end() const
    {
        if (!rest_.empty())
            malformed(line_, "unexpected \"" + std::string(rest_.substr(0, 40)) + "\" at the end");
    }

private:
    std::string_view value(std::string_view name)
    {
        const std::string expected = std::string(name) + "=";
        if (!rest_.starts_with(expected))
            malformed(line_, "expected " + expected + " here");
        // With "id=7 key=0x6700c036", asking for "id" returns "7" and leaves "key=0x6700c036" for
        // the next call. The last field has no space after it and leaves the rest empty.
        rest_.remove_prefix(expected.size());
        const auto space = rest_.find(' ');
        const std::string_view text = rest_.substr(0, space);
        rest_.remove_prefix(space == std::string_view::npos ? rest_.size() : space + 1);
        return text;
    }

    std::string_view rest_;
    std::size_t line_;
};

// "1797551275.548093": seconds and exactly six digits of microseconds.
Micros parse_taken(std::string_view text, std::size_t line)
{
    const auto dot = text.find('.');
    long long seconds = 0, micros = 0;
    // When the shape is wrong, dot may be npos, so the two parses below use offset 0 instead of it
    // and the combined check then rejects the text.
    const bool shaped = dot != std::string_view::npos && text.size() - dot - 1 == 6;
    const auto whole = std::from_chars(text.data(), text.data() + (shaped ? dot : 0), seconds);
    const auto part = std::from_chars(text.data() + (shaped ? dot + 1 : 0), text.data() + text.size(), micros);
    // Six characters can still be "-12345", hence the sign checks. The bound on seconds keeps the
    // multiplication below from passing max_micros.
    if (!shaped || whole.ec != std::errc() || whole.ptr != text.data() + dot || part.ec != std::errc() ||
        part.ptr != text.data() + text.size() || seconds < 0 || micros < 0 || seconds >= max_micros / 1'000'000)
        malformed(line, "taken must be seconds and six digits of microseconds, not \"" + std::string(text.substr(0, 40)) + "\"");
    // For the example above: 1797551275 * 1000000 + 548093 = 1797551275548093.
    return seconds * 1'000'000 + micros;
}

// Uses the wall clock, as strace -ttt does, so that the reading can be placed among the trace's
// times. Nanoseconds are cut off, not rounded.
Micros now()
{
    timespec time{};
    clock_gettime(CLOCK_REALTIME, &time);
    return static_cast<Micros>(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

void read_queues(StartState& state)
{
    msginfo info{};
    // MSG_INFO fills a msginfo through a parameter typed for msqid_ds, hence the cast, and returns
    // the highest index in use. With no queues that is 0, and the loop tries one index, which
    // EINVAL skips.
    const int highest = msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds*>(&info));
    if (highest < 0)
        throw std::runtime_error("cannot list the message queues: " + error_text(errno));
    std::size_t read = 0;
    for (int index = 0; index <= highest; ++index) {
        msqid_ds queue{};
        // MSG_STAT_ANY reads a queue whatever its permissions, so none is missed.
        const int id = msgctl(index, MSG_STAT_ANY, &queue);
        if (id < 0) {
            if (errno == EINVAL || errno == EIDRM)
                continue;  // an unused index, or a queue removed meanwhile
            throw std::runtime_error("cannot read message queue " + std::to_string(index) + ": " + error_text(errno));
        }
        // MSG_STAT_ANY was given a table index but returns the queue's identifier, which is what
        // the traced calls use.
        state.queues.push_back({id, static_cast<std::uint32_t>(queue.msg_perm.__key), static_cast<long long>(queue.msg_qnum),
                                static_cast<long long>(queue.__msg_cbytes)});
        ++read;
    }
    // The reading says a queue it does not list was made after it: so it must list every
    // queue MSG_INFO counted (an emulator that does not pass MSG_STAT_ANY on lists none).
    if (read < static_cast<std::size_t>(std::max(info.msgpool, 0)))
        throw std::runtime_error("could read " + std::to_string(read) + " of the " + std::to_string(info.msgpool) +
                                 " message queues");
}

void read_semaphores(StartState& state)
{
    seminfo info{};
    SemaphoreArgument argument{};
    argument.info = &info;
    // SEM_INFO works like MSG_INFO above: it returns the highest index in use and leaves the
    // number of existing sets in semusz.
    const int highest = semctl(0, 0, SEM_INFO, argument);
    if (highest < 0)
        throw std::runtime_error("cannot list the semaphore sets: " + error_text(errno));
    // The check at the end counts only the sets added here, whatever the state held before.
    const std::size_t listed = state.sets.size();
    for (int index = 0; index <= highest; ++index) {
        semid_ds set{};
        argument.set = &set;
        const int id = semctl(index, 0, SEM_STAT_ANY, argument);
        if (id < 0) {
            if (errno == EINVAL || errno == EIDRM)
                continue;
            throw std::runtime_error("cannot read semaphore set " + std::to_string(index) + ": " + error_text(errno));
        }
        // Stored before its semaphores are read, so a set stays listed even when none of its
        // values can be.
        state.sets.push_back({id, static_cast<std::uint32_t>(set.sem_perm.__key), static_cast<long long>(set.sem_nsems)});
        for (unsigned long number = 0; number < set.sem_nsems; ++number) {
            const int n = static_cast<int>(number);
            const int value = semctl(id, n, GETVAL);
            // GETNCNT is skipped when GETVAL failed, so errno below still belongs to the call that
            // went wrong.
            const int waiting = value < 0 ? -1 : semctl(id, n, GETNCNT);
            if (value < 0 || waiting < 0) {
                if (errno == EINVAL || errno == EIDRM)
                    break;  // removed meanwhile
                // Not ours to read (EACCES): left out, so the timeline infers it.
                continue;
            }
            state.semaphores.push_back({id, static_cast<long long>(number), value, waiting});
        }
    }
    // The max keeps a negative count from turning into a huge unsigned number.
    if (state.sets.size() - listed < static_cast<std::size_t>(std::max(info.semusz, 0)))
        throw std::runtime_error("could read " + std::to_string(state.sets.size() - listed) + " of the " +
                                 std::to_string(info.semusz) + " semaphore sets");
}

}  // namespace

// Returns a pointer into the vector, or null when the id isn't listed. Adding to the vector may
// invalidate it; the same holds for the two lookups below.
const QueueReading* StartState::queue(long long id) const
{
    const auto found = std::find_if(queues.begin(), queues.end(), [&](const QueueReading& q) { return q.id == id; });
    return found == queues.end() ? nullptr : &*found;
}

const SemaphoreReading* StartState::semaphore(long long id, long long number) const
{
    const auto found = std::find_if(semaphores.begin(), semaphores.end(),
                                    [&](const SemaphoreReading& s) { return s.id == id && s.number == number; });
    return found == semaphores.end() ? nullptr : &*found;
}

const SetReading* StartState::set(long long id) const
{
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const SetReading& s) { return s.id == id; });
    return found == sets.end() ? nullptr : &*found;
}

std::string key_text(std::uint32_t key)
{
    if (key == 0)
        return "IPC_PRIVATE";
    std::array<char, 16> text{};
    std::snprintf(text.data(), text.size(), "%#x", key);
    return text.data();
}

StartState read_system_state()
{
    StartState state;
    // The clock is read before the tables, so taken marks the start of the reading, not its end.
    state.taken = now();
    read_queues(state);
    read_semaphores(state);
    return state;
}

std::string format_start_state(const StartState& state)
{
    std::string out = "# The System V queues and semaphore sets when the recording began (timeline --snapshot)\n";
    out += std::string(header) + "\n";
    // The longest record, a semaphore with four 20-character numbers, needs 118 characters, so no
    // line is truncated and loses its newline.
    std::array<char, 160> line{};
    // The padding to six digits is required by parse_taken: 5 microseconds must come out as
    // "000005".
    std::snprintf(line.data(), line.size(), "taken %lld.%06lld\n", static_cast<long long>(state.taken / 1'000'000),
                  static_cast<long long>(state.taken % 1'000'000));
    out += line.data();
    for (const QueueReading& q : state.queues) {
        // The prefix is spelled out because %#x prints 0 without it, and Fields::key would refuse
        // a bare "0".
        std::snprintf(line.data(), line.size(), "queue id=%lld key=0x%x messages=%lld bytes=%lld\n", q.id, q.key, q.messages,
                      q.bytes);
        out += line.data();
    }
    for (const SetReading& set : state.sets) {
        std::snprintf(line.data(), line.size(), "set id=%lld key=0x%x semaphores=%lld\n", set.id, set.key, set.semaphores);
        out += line.data();
        // Semaphores are grouped under their set because the parser wants the "set" line first.
        // One whose set isn't in the state is not written.
        for (const SemaphoreReading& s : state.semaphores)
            if (s.id == set.id) {
                std::snprintf(line.data(), line.size(), "semaphore id=%lld number=%lld value=%lld waiting=%lld\n", s.id,
                              s.number, s.value, s.waiting);
                out += line.data();
            }
    }
    return out;
}

StartState parse_start_state(std::string_view text)
{
    StartState state;
    bool headed = false, taken = false;
    std::set<long long> queue_ids, set_ids;
    std::set<std::pair<long long, long long>> semaphore_ids;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        // Each record ends in a newline, so a missing one reveals a cut that could otherwise pass
        // as valid, such as "bytes=80" shortened to "bytes=8".
        if (newline == std::string_view::npos)
            malformed(number + 1, "the last line has no newline: the file was cut short");
        const std::string_view line = text.substr(0, newline);
        text.remove_prefix(newline + 1);
        ++number;
        // Comments are skipped before the header check, since format_start_state writes one above
        // the header. They still count towards the line number.
        if (line.starts_with("#"))
            continue;
        if (!headed) {
            if (line != header)
                malformed(number, "not a start state: the first line must be \"" + std::string(header) + "\"");
            headed = true;
            continue;
        }
        const auto space = line.find(' ');
        const std::string_view kind = line.substr(0, space);
        const std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        // After the header, the first record that isn't a comment must be "taken"; the other kinds
        // may then come in any order, except that a set precedes its semaphores.
        if (!taken && kind != "taken")
            malformed(number, "expected \"taken\" after the first line");
        Fields fields(rest, number);
        if (kind == "taken") {
            if (taken)
                malformed(number, "a second \"taken\"");
            // Takes the rest of the line whole instead of using fields; parse_taken itself refuses
            // trailing text.
            state.taken = parse_taken(rest, number);
            taken = true;
        } else if (kind == "queue") {
            QueueReading q;
            q.id = fields.number("id", max_id);
            q.key = fields.key();
            q.messages = fields.number("messages", max_count);
            q.bytes = fields.number("bytes", max_count);
            fields.end();
            if (!queue_ids.insert(q.id).second)
                malformed(number, "queue " + std::to_string(q.id) + " is listed twice");
            state.queues.push_back(q);
        } else if (kind == "set") {
            SetReading set;
            set.id = fields.number("id", max_id);
            set.key = fields.key();
            set.semaphores = fields.number("semaphores", max_semaphores);
            fields.end();
            if (!set_ids.insert(set.id).second)
                malformed(number, "set " + std::to_string(set.id) + " is listed twice");
            state.sets.push_back(set);
        } else if (kind == "semaphore") {
            SemaphoreReading s;
            s.id = fields.number("id", max_id);
            s.number = fields.number("number", max_semaphores - 1);
            s.value = fields.number("value", max_value);
            s.waiting = fields.number("waiting", max_id);
            fields.end();
            // The pointer is used only within this branch, which adds nothing to state.sets, so it
            // stays valid.
            const SetReading* set = state.set(s.id);
            if (set == nullptr)
                malformed(number, "semaphore of set " + std::to_string(s.id) + " before its \"set\" line");
            // A set of 1 semaphore has only number 0, so a number equal to the count is already
            // out of range.
            if (s.number >= set->semaphores)
                malformed(number, "set " + std::to_string(s.id) + " has no semaphore " + std::to_string(s.number));
            if (!semaphore_ids.insert({s.id, s.number}).second)
                malformed(number, "semaphore " + std::to_string(s.number) + " of set " + std::to_string(s.id) +
                                      " is listed twice");
            state.semaphores.push_back(s);
        } else {
            malformed(number, "unknown record \"" + std::string(kind.substr(0, 40)) + "\"");
        }
    }
    // Also catches empty text, which never enters the loop.
    if (!headed || !taken)
        malformed(number, "the file ends before its \"taken\" line");
    return state;
}

void write_start_state(const std::string& path, const StartState& state)
{
    // O_EXCL: a new file, never one that exists, and never through a link (O_NOFOLLOW says
    // so for a final component that is a dangling link too).
    Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    // An existing path ends here, before anything is written, so there is nothing to unlink.
    if (!fd.valid())
        throw std::runtime_error("cannot create " + path + ": " + error_text(errno));
    const std::string text = format_start_state(state);
    // write may take only part of the text, so rest shrinks by what was accepted until nothing is
    // left.
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = write(fd.get(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Saved before unlink, which may overwrite errno. A write of 0 bytes sets no errno, so
            // EIO stands in.
            const int error = written < 0 ? errno : EIO;
            unlink(path.c_str());  // ours: made just now by O_EXCL
            throw std::runtime_error("cannot write " + path + ": " + error_text(error));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // A write the disk refuses later shows here, while the file can still be removed.
    if (fsync(fd.get()) != 0 && errno != EINVAL) {
        // EINVAL doesn't lead here: fsync reports it where syncing isn't supported, which doesn't
        // mean that data was lost.
        const int error = errno;
        unlink(path.c_str());
        throw std::runtime_error("cannot write " + path + ": " + error_text(error));
    }
}

StartState read_start_state(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check below then
    // refuses it.
    Fd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid())
        throw std::runtime_error("cannot read the start state " + path + ": " + error_text(errno));
    struct stat status {};
    // Asks the open descriptor, not the path, so the file checked is the very one that is read.
    if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw std::runtime_error("cannot read the start state " + path + ": not a regular file");
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const ssize_t got = read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot read the start state " + path + ": " + error_text(errno));
        if (got == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(got));
        // Checked after every block, so a file that grows while being read can't take more than 16
        // MiB and one buffer.
        if (text.size() > max_file)
            throw std::runtime_error("the start state " + path + " is too long to be one");
    }
    try {
        return parse_start_state(text);
    } catch (const std::runtime_error& error) {
        // The parser knows only the line, so the path is added here: the message ends in "line N:
        // why".
        throw std::runtime_error("the start state " + path + " is malformed, and nothing of it is used: " + error.what());
    }
}

}  // namespace timeline
