// Checks shared by the timeline's tests: its arrows as short sentences, and trace-event JSON
// read back and held to the rules of the format that the Perfetto UI and chrome://tracing
// rely on.
#pragma once

#include "json_reader.hpp"
#include "timeline.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace timeline_checks {

// "data: writer write -> reader read": the kind (with "handed over" when the taker did not
// wait), then each end's lane role and call (or signal, or "end" for an exit).
inline std::vector<std::string> arrows_of(const timeline::Timeline& t)
{
    const auto side = [&](std::size_t index) {
        const timeline::Event& e = t.events[index];
        const timeline::Lane& lane = t.processes.lanes()[static_cast<std::size_t>(t.processes.lane_of(e.pid))];
        const bool named = e.kind == timeline::Kind::call || e.kind == timeline::Kind::signal;
        return lane.role + " " + (named ? std::string(e.name()) : "end");
    };
    std::vector<std::string> texts;
    for (const timeline::Arrow& arrow : t.arrows) {
        const bool handed = arrow.relation == timeline::Relation::handover;
        texts.push_back(std::string(timeline::kind_name(arrow.kind)) + (handed ? " handed over" : "") + ": " +
                        side(arrow.from) + " -> " + side(arrow.to));
    }
    return texts;
}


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
    using json_reader::Json;
    Json root;
    try {
        root = json_reader::parse_json(text);
    } catch (const std::exception& error) {
        problem(std::string("not JSON: ") + error.what());
        return summary;
    }
    const Json* events = root.find("traceEvents");
    if (!events || events->type != Json::Type::array) {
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
    const auto number = [](const Json& e, const char* key) { return e[key].number; };
    const auto is = [](const Json* value, Json::Type type) { return value != nullptr && value->type == type; };
    for (const Json& event : events->array) {
        const Json* e = &event;
        if (e->type != Json::Type::object) {
            problem("an event that is no object");
            continue;
        }
        bool complete = true;
        for (const char* key : {"ph", "name"})
            if (!is(e->find(key), Json::Type::string))
                complete = (problem(std::string("event without a string ") + key), false);
        for (const char* key : {"pid", "tid", "ts"})
            if (!is(e->find(key), Json::Type::number))
                complete = (problem(std::string("event without a numeric ") + key), false);
        if (!complete)
            continue;
        const std::string ph = (*e)["ph"].string;
        const std::string name = (*e)["name"].string;
        const std::pair thread{number(*e, "pid"), number(*e, "tid")};
        if (number(*e, "ts") < 0)
            problem("negative ts in " + name);
        if (ph == "X") {
            if (!is(e->find("dur"), Json::Type::number) || number(*e, "dur") < 0) {
                problem("X event " + name + " without a duration");
                continue;
            }
            slices[thread].push_back({number(*e, "ts"), number(*e, "ts") + number(*e, "dur")});
            processes.insert(thread.first);
        } else if (ph == "M") {
            const Json* args = e->find("args");
            if (name == "process_name" || name == "thread_name") {
                if (!args || !is(args->find("name"), Json::Type::string) || (*args)["name"].string.empty())
                    problem(name + " without a name");
                else if (name == "process_name")
                    named_processes.insert(thread.first);
                else
                    named_threads.insert(thread);
            } else if (name != "process_sort_index" && name != "thread_sort_index") {
                problem("unknown metadata " + name);
            }
        } else if (ph == "s" || ph == "f") {
            if (!e->has("id") || !is(e->find("cat"), Json::Type::string)) {
                problem("flow event without id or category");
                continue;
            }
            const Json& id = (*e)["id"];
            const std::string key = id.type == Json::Type::number ? std::to_string(id.number) : id.string;
            Flow& flow = flows[key];
            const std::string cat = (*e)["cat"].string;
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
                if (!is(e->find("bp"), Json::Type::string) || (*e)["bp"].string != "e")
                    problem("flow end " + key + " not bound to its enclosing slice");
            }
        } else if (ph == "C") {
            // A counter: what a kernel object held, every value a number.
            const Json* args = e->find("args");
            if (!is(args, Json::Type::object) || args->values.empty())
                problem("counter " + name + " without values");
            else
                for (std::size_t k = 0; k < args->values.size(); ++k)
                    if (args->values[k].type != Json::Type::number)
                        problem("counter " + name + " with a value " + args->names[k] + " that is no number");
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
