#include "trace_json.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace timeline {

namespace {

void append_string(std::string& out, std::string_view text)
{
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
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
    }
    out += '"';
}

class JsonWriter {
public:
    explicit JsonWriter(const Timeline& timeline) : t_(timeline)
    {
        origin_ = t_.events.empty() ? 0 : t_.events.front().start;
    }

    std::string render()
    {
        out_.reserve(t_.events.size() * 320);
        out_ = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
        for (std::size_t i = 0; i < t_.processes.lanes().size(); ++i)
            lane_names(t_.processes.lanes()[i], i);
        for (const Event& event : t_.events)
            slice(event);
        for (std::size_t i = 0; i < t_.arrows.size(); ++i)
            flow(t_.arrows[i], i + 1);
        out_ += "\n]}\n";
        return std::move(out_);
    }

private:
    // Starts one event object with the fields every event has.
    void open(std::string_view phase, std::string_view name, int pid, int tid, Micros ts)
    {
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
        case Kind::call: return event.name;
        case Kind::signal: return event.name;
        case Kind::stopped: return "stopped by " + event.name;
        case Kind::exited: return "exit " + std::to_string(event.status);
        case Kind::killed: return "killed by " + event.name;
        }
        return event.name;
    }

    void slice(const Event& event)
    {
        open("X", name_of(event), t_.processes.tgid_of(event.pid), event.pid, event.start);
        out_ += ",\"dur\":" + std::to_string(length(event)) + ",\"cat\":";
        append_string(out_, event.kind == Kind::call ? "syscall" : "process");
        out_ += ",\"args\":{";
        if (event.kind == Kind::call) {
            out_ += "\"return\":";
            append_string(out_, event.result);
            out_ += ",";
        }
        out_ += "\"line\":";
        append_string(out_, event.line);
        out_ += "}}";
    }

    void flow(const Arrow& arrow, std::size_t id)
    {
        const Event& from = t_.events[arrow.from];
        const Event& to = t_.events[arrow.to];
        const std::string name(describe(arrow.kind));
        // The flow leaves inside the releasing slice and lands inside the released one, at
        // the moment of release when that falls within it.
        const Micros leave = from.start;
        const Micros land = std::clamp(leave, to.start, to.start + length(to) - 1);
        open("s", name, t_.processes.tgid_of(from.pid), from.pid, leave);
        out_ += ",\"cat\":\"wake\",\"id\":" + std::to_string(id) + "}";
        open("f", name, t_.processes.tgid_of(to.pid), to.pid, land);
        out_ += ",\"cat\":\"wake\",\"id\":" + std::to_string(id) + ",\"bp\":\"e\"}";
    }

    const Timeline& t_;
    Micros origin_ = 0;
    std::string out_;
    bool first_ = true;
};

}  // namespace

std::string render_json(const Timeline& timeline)
{
    return JsonWriter(timeline).render();
}

}  // namespace timeline
