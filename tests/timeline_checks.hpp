// Checks shared by the timeline's tests: its arrows as short sentences, and trace-event JSON
// read back and held to the rules of the format that the Perfetto UI and chrome://tracing
// rely on.
#pragma once

#include "timeline.hpp"

#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace timeline_checks {

// "data: writer write -> reader read": the kind, then each end's lane role and call (or
// signal, or "end" for an exit).
inline std::vector<std::string> arrows_of(const timeline::Timeline& t)
{
    using timeline::ArrowKind;
    const auto side = [&](std::size_t index) {
        const timeline::Event& e = t.events[index];
        const timeline::Lane& lane = t.processes.lanes()[static_cast<std::size_t>(t.processes.lane_of(e.pid))];
        const bool named = e.kind == timeline::Kind::call || e.kind == timeline::Kind::signal;
        return lane.role + " " + (named ? e.name : "end");
    };
    const std::map<ArrowKind, std::string> kinds{
        {ArrowKind::data, "data"}, {ArrowKind::eof, "eof"}, {ArrowKind::ready, "ready"},
        {ArrowKind::open, "open"}, {ArrowKind::message, "message"}, {ArrowKind::connect, "connect"},
        {ArrowKind::signal, "signal"}, {ArrowKind::fork, "fork"}, {ArrowKind::wait, "wait"}};
    std::vector<std::string> texts;
    for (const timeline::Arrow& arrow : t.arrows)
        texts.push_back(kinds.at(arrow.kind) + ": " + side(arrow.from) + " -> " + side(arrow.to));
    return texts;
}


struct Value;
using Object = std::map<std::string, Value>;
using Array = std::vector<Value>;

struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>, std::shared_ptr<Object>> data;
    bool is_number() const { return std::holds_alternative<double>(data); }
    bool is_string() const { return std::holds_alternative<std::string>(data); }
    const Object* object() const
    {
        const auto* p = std::get_if<std::shared_ptr<Object>>(&data);
        return p ? p->get() : nullptr;
    }
    const Array* array() const
    {
        const auto* p = std::get_if<std::shared_ptr<Array>>(&data);
        return p ? p->get() : nullptr;
    }
};

// Reads one JSON text; sets error and returns null on malformed input.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Value read(std::string& error)
    {
        Value value = parse();
        skip();
        if (failed_.empty() && pos_ != text_.size())
            fail("text after the value");
        error = failed_;
        return value;
    }

private:
    void fail(const std::string& why)
    {
        if (failed_.empty())
            failed_ = why + " at byte " + std::to_string(pos_);
    }
    void skip()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\n' || text_[pos_] == '\t' || text_[pos_] == '\r'))
            ++pos_;
    }
    bool take(char c)
    {
        skip();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(std::string_view w)
    {
        if (text_.substr(pos_, w.size()) != w)
            return false;
        pos_ += w.size();
        return true;
    }

    Value parse()
    {
        skip();
        if (!failed_.empty() || pos_ >= text_.size()) {
            fail("value expected");
            return {};
        }
        const char c = text_[pos_];
        if (c == '{')
            return parse_object();
        if (c == '[')
            return parse_array();
        if (c == '"')
            return {parse_string()};
        if (word("true"))
            return {true};
        if (word("false"))
            return {false};
        if (word("null"))
            return {nullptr};
        return parse_number();
    }

    Value parse_object()
    {
        auto object = std::make_shared<Object>();
        ++pos_;
        if (!take('}')) {
            do {
                skip();
                if (pos_ >= text_.size() || text_[pos_] != '"') {
                    fail("member name expected");
                    return {};
                }
                std::string name = parse_string();
                if (!take(':')) {
                    fail("colon expected");
                    return {};
                }
                if (object->contains(name))
                    fail("member " + name + " twice");
                (*object)[name] = parse();
            } while (failed_.empty() && take(','));
            if (!take('}'))
                fail("} expected");
        }
        return {object};
    }

    Value parse_array()
    {
        auto array = std::make_shared<Array>();
        ++pos_;
        if (!take(']')) {
            do
                array->push_back(parse());
            while (failed_.empty() && take(','));
            if (!take(']'))
                fail("] expected");
        }
        return {array};
    }

    std::string parse_string()
    {
        std::string out;
        ++pos_;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            const auto byte = static_cast<unsigned char>(text_[pos_]);
            if (byte < 0x20) {
                fail("control character in a string");
                return out;
            }
            if (text_[pos_] == '\\') {
                const char e = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
                static constexpr std::string_view simple = "\"\\/bfnrt";
                if (e == 'u') {
                    const std::string hex(text_.substr(pos_ + 2, 4));
                    if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                        fail("bad \\u escape");
                        return out;
                    }
                    out += static_cast<char>(std::stoi(hex, nullptr, 16) & 0x7F);
                    pos_ += 6;
                    continue;
                }
                if (simple.find(e) == std::string_view::npos) {
                    fail("bad escape");
                    return out;
                }
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                pos_ += 2;
                continue;
            }
            out += text_[pos_++];
        }
        if (pos_ >= text_.size())
            fail("unterminated string");
        ++pos_;
        return out;
    }

    Value parse_number()
    {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-')
            ++pos_;
        while (pos_ < text_.size() && std::string_view("0123456789.eE+-").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (pos_ == start) {
            fail("unexpected character");
            return {};
        }
        return {std::stod(std::string(text_.substr(start, pos_ - start)))};
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string failed_;
};

struct Summary {
    std::string problems;   // one line per rule broken; empty when the file follows the format
    std::size_t flows = 0;  // flow pairs ("s" and "f" of one id)
    std::size_t lanes = 0;  // threads named by thread_name metadata
};

// Checks the rules of the trace-event format that the timeline relies on: a traceEvents
// array; complete events ("X") with a name, pid, tid, ts and dur in microseconds; metadata
// ("M") naming processes and threads; flow events ("s" then "f") paired by id within one
// category, each inside a complete event of its thread (the "f" binding to its enclosing
// slice), the "f" no earlier than its "s"; every process with an event named.
inline Summary check_trace_events(std::string_view text)
{
    Summary summary;
    auto problem = [&](const std::string& what) { summary.problems += what + "\n"; };
    std::string error;
    const Value root = Reader(text).read(error);
    if (!error.empty()) {
        problem("not JSON: " + error);
        return summary;
    }
    const Object* top = root.object();
    const Array* events = top && top->contains("traceEvents") ? top->at("traceEvents").array() : nullptr;
    if (!events) {
        problem("no traceEvents array");
        return summary;
    }
    struct Slice {
        double ts, end;
    };
    std::map<std::pair<double, double>, std::vector<Slice>> slices;  // by (pid, tid)
    struct Flow {
        int starts = 0, finishes = 0;
        std::string cat, name;
        double start_ts = 0, finish_ts = 0;
        std::pair<double, double> start_thread, finish_thread;
    };
    std::map<std::string, Flow> flows;
    std::set<double> named_processes, processes;
    std::set<std::pair<double, double>> named_threads;
    const auto number = [](const Object& e, const char* key) { return std::get<double>(e.at(key).data); };
    for (const Value& value : *events) {
        const Object* e = value.object();
        if (!e) {
            problem("an event that is no object");
            continue;
        }
        bool complete = true;
        for (const char* key : {"ph", "name"})
            if (!e->contains(key) || !e->at(key).is_string())
                complete = (problem(std::string("event without a string ") + key), false);
        for (const char* key : {"pid", "tid", "ts"})
            if (!e->contains(key) || !e->at(key).is_number())
                complete = (problem(std::string("event without a numeric ") + key), false);
        if (!complete)
            continue;
        const std::string ph = std::get<std::string>(e->at("ph").data);
        const std::string name = std::get<std::string>(e->at("name").data);
        const std::pair thread{number(*e, "pid"), number(*e, "tid")};
        if (number(*e, "ts") < 0)
            problem("negative ts in " + name);
        if (ph == "X") {
            if (!e->contains("dur") || !e->at("dur").is_number() || number(*e, "dur") < 0) {
                problem("X event " + name + " without a duration");
                continue;
            }
            slices[thread].push_back({number(*e, "ts"), number(*e, "ts") + number(*e, "dur")});
            processes.insert(thread.first);
        } else if (ph == "M") {
            const Object* args = e->contains("args") ? e->at("args").object() : nullptr;
            if (name == "process_name" || name == "thread_name") {
                if (!args || !args->contains("name") || !args->at("name").is_string() ||
                    std::get<std::string>(args->at("name").data).empty())
                    problem(name + " without a name");
                else if (name == "process_name")
                    named_processes.insert(thread.first);
                else
                    named_threads.insert(thread);
            } else if (name != "process_sort_index" && name != "thread_sort_index") {
                problem("unknown metadata " + name);
            }
        } else if (ph == "s" || ph == "f") {
            if (!e->contains("id") || !e->contains("cat") || !e->at("cat").is_string()) {
                problem("flow event without id or category");
                continue;
            }
            const Value& id = e->at("id");
            const std::string key = id.is_number() ? std::to_string(std::get<double>(id.data)) : std::get<std::string>(id.data);
            Flow& flow = flows[key];
            const std::string cat = std::get<std::string>(e->at("cat").data);
            if (!flow.cat.empty() && flow.cat != cat)
                problem("flow " + key + " changes category");
            flow.cat = cat;
            if (ph == "s") {
                ++flow.starts;
                flow.start_ts = number(*e, "ts");
                flow.start_thread = thread;
            } else {
                ++flow.finishes;
                flow.finish_ts = number(*e, "ts");
                flow.finish_thread = thread;
                if (!e->contains("bp") || !e->at("bp").is_string() || std::get<std::string>(e->at("bp").data) != "e")
                    problem("flow end " + key + " not bound to its enclosing slice");
            }
        } else {
            problem("unexpected phase " + ph);
        }
    }
    const auto inside = [&](std::pair<double, double> thread, double ts) {
        const auto found = slices.find(thread);
        if (found == slices.end())
            return false;
        for (const Slice& slice : found->second)
            if (slice.ts <= ts && ts <= slice.end)
                return true;
        return false;
    };
    for (const auto& [id, flow] : flows) {
        if (flow.starts != 1 || flow.finishes != 1) {
            problem("flow " + id + " is not one s and one f");
            continue;
        }
        if (!inside(flow.start_thread, flow.start_ts) || !inside(flow.finish_thread, flow.finish_ts))
            problem("flow " + id + " outside its slices");
        if (flow.finish_ts < flow.start_ts)
            problem("flow " + id + " ends before it starts");
        ++summary.flows;
    }
    for (const double pid : processes)
        if (!named_processes.contains(pid))
            problem("process " + std::to_string(pid) + " has no process_name");
    summary.lanes = named_threads.size();
    return summary;
}

}  // namespace timeline_checks
