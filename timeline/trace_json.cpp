/*
 * Turns a finished timeline into trace-event JSON in one forward pass. render() writes the lane
 * names, then a slice for each event, then the arrows, then the counters of the kernel objects.
 * Each of these starts its JSON objects through open(), which places the commas and shifts times
 * so that the first event is at 0. open() leaves the object unclosed: its caller appends further
 * fields and the closing braces. The text collects in one buffer, which open() hands to the stream
 * once it has passed 64 KiB, so a long trace is not held in memory as JSON.
 */
#include "trace_json.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <vector>

namespace timeline {

namespace {

// Steps by the length utf8_length gives for the character at i, taking 0 to mean that no valid
// character starts there. An empty text is valid.
bool valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// A JSON string; a byte that is not part of valid UTF-8 becomes U+FFFD.
void append_string(std::string& out, std::string_view text)
{
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        const std::size_t length = utf8_length(text, i);
        // One byte is replaced and reading resumes at the very next, so valid characters after it
        // survive: a, 0xFF, b gives a, U+FFFD, b.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (byte < 0x20 || byte == 0x7F) {
                std::array<char, 8> escape{};
                std::snprintf(escape.data(), escape.size(), "\\u%04x", byte);
                out += escape.data();
            } else {
                out += c;
            }
            ++i;
        }
    }
    out += '"';
}

// Two lower-case digits for each byte, high half first. The unsigned cast keeps a byte above 0x7F
// from becoming a negative index.
std::string hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

// Keeps references to the timeline and the stream, so both must outlive it. render() does not
// reset first_, so each document takes a new writer.
class JsonWriter {
public:
    JsonWriter(const Timeline& timeline, std::ostream& out, words::Keyboard keyboard)
        : t_(timeline), stream_(out), origins_(words::outside_origins(timeline, keyboard))
    {
        // With the events in time order the first one has the earliest start, and no later event
        // gets a negative ts.
        origin_ = t_.events.empty() ? 0 : t_.events.front().start;
    }

    void render()
    {
        out_ = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
        for (std::size_t i = 0; i < t_.processes.lanes().size(); ++i)
            lane_names(t_.processes.lanes()[i], i);
        for (std::size_t i = 0; i < t_.events.size(); ++i)
            slice(i);
        // The position plus one is the flow's id, which both ends of the arrow carry.
        for (std::size_t i = 0; i < t_.arrows.size(); ++i)
            flow(t_.arrows[i], i + 1);
        objects();
        out_ += "\n]}\n";
        flush();
    }

private:
    void flush()
    {
        stream_.write(out_.data(), static_cast<std::streamsize>(out_.size()));
        out_.clear();
    }

    // Starts one event object with the fields every event has.
    void open(std::string_view phase, std::string_view name, int pid, int tid, Micros ts)
    {
        // Checked between objects, so the buffer can pass the limit by the length of the last
        // object. render() flushes what remains at the end.
        if (out_.size() > (1 << 16))
            flush();
        // The comma goes before each object but the first, which leaves none dangling before the
        // closing bracket.
        out_ += first_ ? "\n{" : ",\n{";
        first_ = false;
        out_ += "\"ph\":";
        append_string(out_, phase);
        out_ += ",\"name\":";
        append_string(out_, name);
        out_ += ",\"pid\":" + std::to_string(pid) + ",\"tid\":" + std::to_string(tid) +
                ",\"ts\":" + std::to_string(ts - origin_);
    }

    void lane_names(const Lane& lane, std::size_t order)
    {
        const std::string name = lane.title() + (lane.role.empty() ? "" : " (" + lane.role + ")");
        // Here the lane is the process's main thread, so its name also serves for the process, and
        // its place among the lanes becomes the process's sort index.
        if (lane.tgid == lane.pid) {
            open("M", "process_name", lane.tgid, lane.pid, origin_);
            out_ += ",\"args\":{\"name\":";
            append_string(out_, name);
            out_ += "}}";
            open("M", "process_sort_index", lane.tgid, lane.pid, origin_);
            out_ += ",\"args\":{\"sort_index\":" + std::to_string(order) + "}}";
        }
        open("M", "thread_name", lane.tgid, lane.pid, origin_);
        out_ += ",\"args\":{\"name\":";
        append_string(out_, name);
        out_ += "}}";
    }

    // Every event is a slice of at least one microsecond, so that a flow can bind to it.
    static Micros length(const Event& event) { return std::max<Micros>(1, event.kind == Kind::call ? event.duration : 0); }

    static std::string name_of(const Event& event)
    {
        switch (event.kind) {
        case Kind::call:
        case Kind::signal: return std::string(event.name());
        case Kind::stopped: return "stopped by " + std::string(event.name());
        case Kind::exited: return "exit " + std::to_string(event.status);
        case Kind::killed: return "killed by " + std::string(event.name());
        }
        return {};
    }

    void slice(std::size_t i)
    {
        const Event& event = t_.events[i];
        open("X", name_of(event), t_.processes.tgid_of(event.pid), event.pid, event.start);
        out_ += ",\"dur\":" + std::to_string(length(event)) + ",\"cat\":";
        append_string(out_, event.kind != Kind::call ? "process" : t_.waited[i] ? "wait" : "syscall");
        out_ += ",\"args\":{";
        // The optional fields come first and bring their own comma, since "line", which each slice
        // has, follows them.
        if (event.kind == Kind::call) {
            out_ += "\"return\":";
            append_string(out_, event.result());
            out_ += ",";
        }
        if (!origins_[i].words.empty()) {
            out_ += "\"outside\":";
            append_string(out_, origins_[i].words);
            out_ += ",";
        }
        out_ += "\"line\":";
        append_string(out_, event.line);
        // The copy above has lost its invalid bytes to U+FFFD; the exact line can be recovered
        // from the hexadecimal.
        if (!valid_utf8(event.line)) {
            out_ += ",\"line_hex\":";
            append_string(out_, hex(event.line));
        }
        out_ += "}}";
    }

    void flow(const Arrow& arrow, std::size_t id)
    {
        const Event& from = t_.events[arrow.from];
        const Event& to = t_.events[arrow.to];
        const std::string name(kind_name(arrow.kind));
        const std::string_view cat = relation_name(arrow.relation);
        // The flow leaves inside the releasing slice and lands inside the released one, at
        // the moment of release when that falls within it.
        const Micros leave = from.start;
        // A release at 100 lands at 100 in a call that runs from 40 to 120, but at 130 in one that
        // starts at 130. length() is at least 1, so the bounds given to clamp are in order.
        const Micros land = std::clamp(leave, to.start, to.start + length(to));
        open("s", name, t_.processes.tgid_of(from.pid), from.pid, leave);
        out_ += ",\"cat\":\"" + std::string(cat) + "\",\"id\":" + std::to_string(id);
        // A wait the trace does not show but that follows from it (see Arrow::inferred).
        out_ += arrow.inferred ? ",\"args\":{\"inferred\":true}}" : "}";
        // The viewer pairs this end with the "s" above by category, name and id, so all three must
        // be the same. "bp":"e" binds the end to the slice around land rather than to the next one
        // that begins.
        open("f", name, t_.processes.tgid_of(to.pid), to.pid, land);
        out_ += ",\"cat\":\"" + std::string(cat) + "\",\"id\":" + std::to_string(id) + ",\"bp\":\"e\"}";
    }

    // Each kernel object is a counter track ("C") of a process of its own, below the traced
    // ones, so that Perfetto draws what it held as a graph under the lanes.
    void objects()
    {
        if (t_.history.tracks.empty())
            return;
        open("M", "process_name", objects_pid, objects_pid, origin_);
        out_ += ",\"args\":{\"name\":\"kernel objects\"}}";
        // The lanes use the sort indices from 0 to size - 1, so this one comes after them.
        open("M", "process_sort_index", objects_pid, objects_pid, origin_);
        out_ += ",\"args\":{\"sort_index\":" + std::to_string(t_.processes.lanes().size()) + "}}";
        for (const Track& track : t_.history.tracks) {
            const std::string name = track.name + (track.inferred ? " (partly inferred)" : "");
            for (const Content& content : track.history) {
                open("C", name, objects_pid, objects_pid, content.at);
                out_ += ",\"cat\":\"object\",\"args\":{";
                // The unit is the key of the level, so the viewer labels that series of the
                // counter with it.
                append_string(out_, track.unit);
                out_ += ":" + std::to_string(content.level);
                if (track.kind == TrackKind::queue)
                    out_ += ",\"bytes\":" + std::to_string(content.bytes);
                if (track.kind == TrackKind::semaphore)
                    out_ += ",\"waiting\":" + std::to_string(content.waiters);
                out_ += "}}";
            }
        }
    }

    // Above any pid Linux gives (at most 2^22), so it names no traced process.
    static constexpr int objects_pid = (1 << 22) + 1;

    const Timeline& t_;
    std::ostream& stream_;
    std::vector<words::Origin> origins_;  // by event
    Micros origin_ = 0;
    std::string out_;
    bool first_ = true;
};

}  // namespace

void write_json(const Timeline& timeline, std::ostream& out, words::Keyboard keyboard)
{
    JsonWriter(timeline, out, keyboard).render();
}

std::string render_json(const Timeline& timeline, words::Keyboard keyboard)
{
    std::ostringstream out;
    write_json(timeline, out, keyboard);
    // Calling str() on an rvalue lets C++20 hand over the stream's buffer instead of copying it.
    return std::move(out).str();
}

}  // namespace timeline
