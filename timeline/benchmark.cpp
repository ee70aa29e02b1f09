// timeline_benchmark: how long the timeline takes over a large trace.
//
//   timeline_benchmark            generates a trace of 100,000 lines and times it
//   timeline_benchmark TRACE...   times the given trace files
//
// The generated trace is a parent and a child passing blocks through a pipe, with the
// unfinished and resumed halves, descriptor decorations and housekeeping calls of a real one.
#include "chart.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string stamp(long long micros)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", micros / 1'000'000, micros % 1'000'000);
    return text;
}

std::string generated_trace(std::size_t wanted)
{
    std::ostringstream out;
    long long now = 1'700'000'000'000'000;
    std::size_t lines = 0;
    const auto line = [&](int pid, const std::string& text) {
        out << pid << "  " << stamp(now) << ' ' << text << '\n';
        now += 37;
        ++lines;
    };
    line(100, "execve(\"/bin/demo\", [\"demo\"], 0x7ffd /* 20 vars */) = 0 <0.000500>");
    line(100, "pipe2([3<pipe:[555]>, 4<pipe:[555]>], 0) = 0 <0.000020>");
    line(100, "clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f) = 101 <0.000300>");
    line(101, "close(4<pipe:[555]>) = 0 <0.000010>");
    // line() counts the lines it writes; each round writes eight.
    for (std::size_t round = 0;; ++round) {
        if (lines + 8 >= wanted)
            break;
        line(101, "read(3<pipe:[555]>,  <unfinished ...>");
        line(100, "newfstatat(1</dev/pts/0<char 136:0>>, \"\", {st_mode=S_IFCHR|0620, st_rdev=makedev(0x88, 0), ...}, AT_EMPTY_PATH) = 0 <0.000011>");
        line(100, "mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f12 <0.000015>");
        line(100, "write(4<pipe:[555]>, \"block " + std::to_string(round) + "\\0\\0\\0\\0\\0\\0\", 80) = 80 <0.000040>");
        line(101, "<... read resumed>\"block " + std::to_string(round) + "\\0\\0\\0\\0\\0\\0\", 80) = 80 <0.000150>");
        line(101, "write(1</dev/pts/0<char 136:0>>, \"got block " + std::to_string(round) + "\\n\", 14) = 14 <0.000020>");
        line(100, "openat(AT_FDCWD</home/learner>, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 5</etc/ld.so.cache> <0.000030>");
        line(100, "close(5</etc/ld.so.cache>) = 0 <0.000010>");
    }
    line(100, "close(4<pipe:[555]>) = 0 <0.000010>");
    line(101, "read(3<pipe:[555]>, \"\", 80) = 0 <0.000010>");
    line(101, "exit_group(0)                     = ?");
    line(101, "+++ exited with 0 +++");
    line(100, "wait4(-1, NULL, 0, NULL) = 101 <0.000200>");
    line(100, "exit_group(0)                     = ?");
    line(100, "+++ exited with 0 +++");
    return out.str();
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Timings {
    double parse = 0, match = 0, chart = 0, json = 0;
    double to_chart() const { return parse + match + chart; }
};

// One pass over the whole path, from the trace's text (or files) to the chart and the JSON.
Timings measure(const std::string& text, const std::vector<std::string>& files, bool report)
{
    using clock = std::chrono::steady_clock;
    Timings timings;
    const auto start = clock::now();
    timeline::Trace trace;
    if (files.empty()) {
        std::istringstream in(text);
        trace = timeline::parse_trace(in);
    } else {
        trace = timeline::read_traces(files);
    }
    const std::size_t lines = trace.lines;
    timings.parse = since(start);
    const auto matching = clock::now();
    const timeline::Timeline run(std::move(trace));
    timings.match = since(matching);
    const auto drawing = clock::now();
    const std::string chart = timeline::render_chart(run, {});
    timings.chart = since(drawing);
    const auto writing = clock::now();
    const std::string json = timeline::render_json(run);
    timings.json = since(writing);
    if (report)
        std::cout << "lines " << (files.empty() ? std::to_string(lines) : "(files)") << ", events " << run.events.size()
                  << ", arrows " << run.arrows.size() << ", chart " << chart.size() << " bytes, json " << json.size()
                  << " bytes\n";
    return timings;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> files(argv + 1, argv + argc);
    const std::string text = files.empty() ? generated_trace(100'000) : std::string();
    // The fastest of five runs: the others measure what else the machine was doing.
    constexpr int runs = 5;
    Timings best;
    for (int run = 0; run < runs; ++run) {
        const Timings timings = measure(text, files, run == 0);
        std::cout << "run " << run + 1 << ": parse " << timings.parse << " ms, match " << timings.match << " ms, chart "
                  << timings.chart << " ms, json " << timings.json << " ms\n";
        if (run == 0 || timings.to_chart() < best.to_chart())
            best = timings;
    }
    std::cout << "trace to chart: " << best.to_chart() << " ms (fastest of " << runs << "); with the JSON: "
              << best.to_chart() + best.json << " ms\n";
    return 0;
}
