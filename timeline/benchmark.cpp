// timeline_benchmark: how the timeline's time and memory grow with the trace.
//
//   timeline_benchmark                 every shape at 10^4, 10^5 and 10^6 lines
//   timeline_benchmark SHAPE LINES     one shape at one size
//   timeline_benchmark --files TRACE...  the given trace files
//
// Each case runs in a child process, so that its peak memory (the child's maximum resident
// set, less what it held before reading the trace) is its own; the generated trace is
// written to a temporary file and read back, as the tool reads its files. The shapes are the ones that once grew faster than the trace: a pipe
// between two processes (a realistic run), many one-line processes, signals from a sender
// that was not traced, FIFO opens in one process, select on a busy pipe, and messages whose
// texts never match.
#include "chart.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <stdexcept>
#include <iostream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes the lines of a trace, each stamped 37 microseconds after the last.
class Writer {
public:
    explicit Writer(std::size_t wanted) : wanted_(wanted) {}
    void line(int pid, const std::string& text)
    {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%d  %lld.%06lld ", pid, now_ / 1'000'000, now_ % 1'000'000);
        out_ += stamp;
        out_ += text;
        out_ += '\n';
        now_ += 37;
        ++lines_;
    }
    bool room(std::size_t more) const { return lines_ + more < wanted_; }
    std::string take() { return std::move(out_); }

private:
    std::size_t wanted_, lines_ = 0;
    long long now_ = 1'700'000'000'000'000;
    std::string out_;
};

// A parent and a child passing blocks through a pipe, with the unfinished and resumed halves,
// descriptor decorations and housekeeping calls of a real run.
std::string pipe_shape(std::size_t wanted)
{
    Writer w(wanted);
    w.line(100, "execve(\"/bin/demo\", [\"demo\"], 0x7ffd /* 20 vars */) = 0 <0.000500>");
    w.line(100, "pipe2([3<pipe:[555]>, 4<pipe:[555]>], 0) = 0 <0.000020>");
    w.line(100, "clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f) = 101 <0.000300>");
    w.line(101, "close(4<pipe:[555]>) = 0 <0.000010>");
    for (std::size_t round = 0; w.room(8 + 7); ++round) {
        const std::string block = std::to_string(round);
        w.line(101, "read(3<pipe:[555]>,  <unfinished ...>");
        w.line(100, "newfstatat(1</dev/pts/0<char 136:0>>, \"\", {st_mode=S_IFCHR|0620, st_rdev=makedev(0x88, 0), ...}, AT_EMPTY_PATH) = 0 <0.000011>");
        w.line(100, "mmap(NULL, 8192, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f12 <0.000015>");
        w.line(100, "write(4<pipe:[555]>, \"block " + block + "\\0\\0\\0\\0\\0\\0\", 80) = 80 <0.000040>");
        w.line(101, "<... read resumed>\"block " + block + "\\0\\0\\0\\0\\0\\0\", 80) = 80 <0.000150>");
        w.line(101, "write(1</dev/pts/0<char 136:0>>, \"got block " + block + "\\n\", 14) = 14 <0.000020>");
        w.line(100, "openat(AT_FDCWD</home/learner>, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 5</etc/ld.so.cache> <0.000030>");
        w.line(100, "close(5</etc/ld.so.cache>) = 0 <0.000010>");
    }
    w.line(100, "close(4<pipe:[555]>) = 0 <0.000010>");
    w.line(101, "read(3<pipe:[555]>, \"\", 80) = 0 <0.000010>");
    w.line(101, "exit_group(0)                     = ?");
    w.line(101, "+++ exited with 0 +++");
    w.line(100, "wait4(-1, NULL, 0, NULL) = 101 <0.000200>");
    w.line(100, "exit_group(0)                     = ?");
    w.line(100, "+++ exited with 0 +++");
    return w.take();
}

// A shell loop: every process one line (its exit), forked by one parent.
std::string processes_shape(std::size_t wanted)
{
    Writer w(wanted);
    w.line(1, "execve(\"/bin/sh\", [\"sh\"], 0x1 /* 1 var */) = 0 <0.000100>");
    for (int child = 2; w.room(2); ++child) {
        w.line(1, "clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(child) + " <0.000050>");
        w.line(child, "+++ exited with 0 +++");
    }
    return w.take();
}

// Signals from a process that was not traced, and kills that reach nobody traced.
std::string signals_shape(std::size_t wanted)
{
    Writer w(wanted);
    w.line(1, "rt_sigaction(SIGUSR1, {sa_handler=0x1, sa_mask=[], sa_flags=SA_RESTORER}, NULL, 8) = 0 <0.000010>");
    for (int round = 0; w.room(2); ++round) {
        w.line(1, "--- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=99999, si_uid=0} ---");
        w.line(1, "kill(" + std::to_string(5000 + round) + ", SIGUSR2) = 0 <0.000010>");
    }
    return w.take();
}

// One process opening and closing a FIFO, the other end never opened.
std::string opens_shape(std::size_t wanted)
{
    Writer w(wanted);
    w.line(1, "mknodat(AT_FDCWD</w>, \"myfifo\", S_IFIFO|0666) = 0 <0.000010>");
    while (w.room(2)) {
        w.line(1, "openat(AT_FDCWD</w>, \"myfifo\", O_RDONLY|O_NONBLOCK) = 3</w/myfifo> <0.000010>");
        w.line(1, "close(3</w/myfifo>) = 0 <0.000010>");
    }
    return w.take();
}

// A select on a pipe that a writer keeps full.
std::string select_shape(std::size_t wanted)
{
    Writer w(wanted);
    w.line(1, "pipe2([3<pipe:[7]>, 4<pipe:[7]>], 0) = 0 <0.000020>");
    w.line(1, "clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>");
    for (int round = 0; w.room(4); ++round) {
        w.line(2, "write(4<pipe:[7]>, \"x\", 1) = 1 <0.000010>");
        w.line(2, "write(4<pipe:[7]>, \"y\", 1) = 1 <0.000010>");
        w.line(1, "pselect6(4, [3<pipe:[7]>], NULL, NULL, NULL, NULL) = 1 (in [3]) <0.000030>");
        w.line(1, "read(3<pipe:[7]>, \"x\", 1) = 1 <0.000010>");
    }
    return w.take();
}

// Messages sent and received whose texts never match (another run's messages).
std::string messages_shape(std::size_t wanted)
{
    Writer w(wanted);
    for (int round = 0; w.room(2); ++round) {
        w.line(1, "msgsnd(7, {mtype=1, mtext=\"mine " + std::to_string(round) + "\\0\"}, 12, 0) = 0 <0.000010>");
        w.line(2, "msgrcv(7, {mtype=1, mtext=\"old " + std::to_string(round) + "\\0\"}, 80, 0, 0) = 10 <0.000010>");
    }
    return w.take();
}

const std::map<std::string, std::function<std::string(std::size_t)>> shapes{
    {"pipe", pipe_shape},       {"processes", processes_shape}, {"signals", signals_shape},
    {"opens", opens_shape},     {"select", select_shape},       {"messages", messages_shape},
};

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A stream's end that only counts what it is given.
struct Counter : std::streambuf {
    std::size_t bytes = 0;
    int_type overflow(int_type c) override
    {
        ++bytes;
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize count) override
    {
        bytes += static_cast<std::size_t>(count);
        return count;
    }
};

// Writes a generated trace to a temporary file, as the tool reads files; returns its name.
std::string to_file(const std::string& text)
{
    std::string name = (std::filesystem::temp_directory_path() / "timeline_benchmark.XXXXXX").string();
    const int fd = mkstemp(name.data());
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot write a temporary trace");
    close(fd);
    return name;
}

// One pass over the whole path, from the trace files to the chart and the JSON.
void measure(const std::string& label, const std::vector<std::string>& files, std::size_t bytes)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    timeline::Trace trace = timeline::read_traces(files);
    const std::size_t lines = trace.lines;
    const double parse = since(start);
    const auto matching = clock::now();
    const timeline::Timeline run(std::move(trace));
    const double match = since(matching);
    const auto drawing = clock::now();
    Counter counted;
    std::ostream chart_out(&counted);
    timeline::write_chart(run, {}, chart_out);
    const std::size_t chart = counted.bytes;
    const double draw = since(drawing);
    const auto writing = clock::now();
    std::ofstream json("/dev/null");
    timeline::write_json(run, json);
    const double events = since(writing);
    std::printf("%-10s %9zu lines %6.1f MB  parse %6.0f  match %6.0f  chart %6.0f  json %6.0f ms  (%zu arrows, chart %.1f MB)",
                label.c_str(), lines, static_cast<double>(bytes) / 1e6, parse, match, draw, events, run.arrows.size(),
                static_cast<double>(chart) / 1e6);
    std::fflush(stdout);
}

// Runs one case in a child, so that the peak memory it prints is the case's own.
void in_child(const std::function<void()>& work)
{
    std::fflush(stdout);
    malloc_trim(0);
    const pid_t child = fork();
    if (child == 0) {
        work();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("  peak %.0f MB%s\n", static_cast<double>(usage.ru_maxrss) / 1024,
                WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : " (the case failed)");
}

void shape_case(const std::string& name, const std::function<std::string(std::size_t)>& make, std::size_t lines)
{
    std::string text = make(lines);
    const std::size_t bytes = text.size();
    const std::string file = to_file(text);
    std::string().swap(text);
    in_child([&] { measure(name, {file}, bytes); });
    unlink(file.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--files") {
        const std::vector<std::string> files(args.begin() + 1, args.end());
        in_child([&] { measure("files", files, 0); });
        return 0;
    }
    if (args.size() == 2) {
        const auto shape = shapes.find(args[0]);
        if (shape == shapes.end()) {
            std::cerr << "timeline_benchmark: no shape " << args[0] << "\n";
            return 2;
        }
        const std::size_t lines = std::stoul(args[1]);
        shape_case(shape->first, shape->second, lines);
        return 0;
    }
    if (!args.empty()) {
        std::cerr << "usage: timeline_benchmark [SHAPE LINES | --files TRACE...]\n";
        return 2;
    }
    for (const auto& [name, make] : shapes)
        for (const std::size_t lines : {10'000UL, 100'000UL, 1'000'000UL})
            shape_case(name, make, lines);
    return 0;
}
