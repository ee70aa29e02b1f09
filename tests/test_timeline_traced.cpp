// The timeline end to end: the suite's pairs run under real strace, recorded with the
// timeline's own options, one trace file per partner, and the timeline drawn from the files.
// Skipped where strace is missing or may not trace (a container without ptrace).
#include "chart_checks.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "recording.hpp"
#include "timeline.hpp"
#include "timeline_checks.hpp"
#include "trace_parser.hpp"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <regex>
#include <sys/stat.h>
#include <thread>

using namespace harness;
using timeline_checks::arrows_of;
using timeline_checks::check_trace_events;

namespace {

// strace's path, or empty when it is not installed.
std::string strace_path()
{
    for (const char* path : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// Why strace cannot be used here, or empty when it can.
std::string strace_unusable()
{
    static const std::string reason = [] {
        const std::string strace = strace_path();
        if (strace.empty())
            return std::string("strace is not installed");
        Options options;
        options.in = Io::null;
        options.args = {"-f", "-o", "/dev/null", "--", "/bin/true"};
        const Result probe = harness::run(strace, options);
        if (probe.exit != exited(0))
            return "strace cannot trace here: " + probe.err;
        return std::string();
    }();
    return reason;
}

class TracedRun : public SuiteTest {
protected:
    static constexpr milliseconds patience = 30s;

    void SetUp() override
    {
        SuiteTest::SetUp();
        SKIP_UNDER_EMULATOR(watched_from_outside);
        if (const std::string reason = strace_unusable(); !reason.empty())
            GTEST_SKIP() << reason;
    }

    // Starts a program of the suite under strace, recording into dir/trace.
    Process traced(const std::string& program, const std::string& trace, Options options = {},
                   std::vector<std::string> args = {})
    {
        return traced_path(program_path(program), trace, std::move(options), std::move(args));
    }

    Process traced_path(const std::string& path, const std::string& trace, Options options = {},
                        std::vector<std::string> args = {})
    {
        std::vector<std::string> words(timeline::strace_options.begin(), timeline::strace_options.end());
        words.insert(words.end(), {"-o", (dir / trace).string(), "--", path});
        words.insert(words.end(), args.begin(), args.end());
        options.args = std::move(words);
        return start(strace_path(), std::move(options));
    }

    Options without_input() const
    {
        Options options;
        options.in = Io::null;
        return options;
    }

    std::string trace_text(const std::string& trace) const
    {
        std::ifstream in(dir / trace);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // Waits, bounded, until strace has written needle (it writes a call's first half as soon
    // as the call begins, so a blocking call shows while it waits).
    bool wait_for_trace(const std::string& trace, std::string_view needle) const
    {
        return eventually(patience, [&] { return trace_text(trace).find(needle) != std::string::npos; });
    }

    // The traced program's pid: the first field of the trace's first line.
    pid_t traced_pid(const std::string& trace) const
    {
        return static_cast<pid_t>(std::stol(trace_text(trace)));
    }

    static void expect_ended(Process& process)
    {
        const Exit exit = process.wait(patience);
        EXPECT_NE(exit.kind, Exit::timed_out) << process.err();
    }

    timeline::Timeline timeline_of(const std::vector<std::string>& traces) const
    {
        std::vector<std::string> paths;
        for (const auto& trace : traces)
            paths.push_back((dir / trace).string());
        return timeline::Timeline(timeline::read_traces(paths));
    }

    // Runs the timeline program on the traces: its 80-column ASCII chart, with the JSON it
    // wrote checked against the trace-event format.
    std::string chart_of(const std::vector<std::string>& traces, const std::vector<std::string>& args = {})
    {
        Options options = without_input();
        options.args = args;
        options.args.insert(options.args.end(), {"--json", "run.json"});
        options.args.insert(options.args.end(), traces.begin(), traces.end());
        const Result result = run("timeline", options);
        EXPECT_EQ(result.exit, exited(0)) << result.err;
        std::ifstream json(dir / "run.json");
        const auto summary = check_trace_events(std::string(std::istreambuf_iterator<char>(json), {}));
        EXPECT_EQ(summary.problems, "");
        EXPECT_EQ(summary.flows, timeline_of(traces).arrows.size());
        return result.out;
    }

    // Each wanted arrow, between the same calls. Whether the taker waited (a wake-up) or found
    // what it took already there (handed over) is how the run's timing fell, unless the
    // wanted arrow says "handed over" itself.
    static void expect_arrows(const timeline::Timeline& t, const std::vector<std::string>& wanted)
    {
        const auto found = arrows_of(t);
        for (const auto& arrow : wanted) {
            std::string handed = arrow;
            if (const auto colon = handed.find(':'); colon != std::string::npos && arrow.find(" handed over") == std::string::npos)
                handed.insert(colon, " handed over");
            EXPECT_TRUE(std::find(found.begin(), found.end(), arrow) != found.end() ||
                        std::find(found.begin(), found.end(), handed) != found.end())
                << arrow << " is missing; found:\n" << testing::PrintToString(found);
        }
    }

    // The duration of the first call in the lane of role whose traced line holds text.
    static timeline::Micros duration_of(const timeline::Timeline& t, const std::string& role, const std::string& text)
    {
        for (const auto& event : t.events) {
            const auto& lane = t.processes.lanes()[static_cast<std::size_t>(t.processes.lane_of(event.pid))];
            if (lane.role == role && event.line.find(text) != std::string::npos)
                return event.duration;
        }
        ADD_FAILURE() << "no " << text << " in the " << role << "'s lane";
        return 0;
    }
};

TEST_F(TracedRun, FifoWritersOpenWaitsForTheReaderAndItsWriteWakesTheRead)
{
    auto writer = traced("fifo_writer", "writer.trace");
    ASSERT_TRUE(wait_for_trace("writer.trace", "\"myfifo\", O_WRONLY")) << trace_text("writer.trace");
    std::this_thread::sleep_for(100ms);  // a wait long enough to be drawn as one
    auto reader = traced("fifo_reader", "reader.trace", without_input());
    ASSERT_TRUE(wait_for_trace("reader.trace", "read(3<" + (dir / "myfifo").string() + ">"))
        << trace_text("reader.trace");
    std::this_thread::sleep_for(100ms);  // and a read that waits visibly too
    writer.type_line("sent");
    writer.end_input();
    expect_ended(writer);
    expect_ended(reader);

    const auto t = timeline_of({"writer.trace", "reader.trace"});
    expect_arrows(t, {"open: reader openat -> writer openat", "data: writer write -> reader read"});
    EXPECT_GE(duration_of(t, "writer", "\"myfifo\", O_WRONLY"), 100'000);
    EXPECT_GT(duration_of(t, "reader", "read(3<"), 0);
    const std::string chart = chart_of({"writer.trace", "reader.trace"});
    EXPECT_NE(chart.find("# openat myfifo O_WRONLY"), std::string::npos) << chart;
    EXPECT_NE(chart.find("#<"), std::string::npos) << chart;
    EXPECT_NE(chart.find("write myfifo 80 B -"), std::string::npos) << chart;
    EXPECT_NE(chart.find("> The text from fifo file is sent"), std::string::npos) << chart;
    EXPECT_NE(chart.find("--->#"), std::string::npos) << "the write points into the waiting read\n" << chart;
}

TEST_F(TracedRun, MessageSentIsTheMessageReceived)
{
    Options typing;
    typing.input.emplace("one message\n");
    auto sender = traced("msgq_send", "send.trace", std::move(typing));
    expect_ended(sender);
    auto receiver = traced("msgq_receive", "receive.trace", without_input());
    expect_ended(receiver);

    // The receiver starts after the sender ended: the message waited on the queue, and no
    // call waited for it.
    expect_arrows(timeline_of({"send.trace", "receive.trace"}), {"message handed over: sender msgsnd -> receiver msgrcv"});
    const std::string chart = chart_of({"send.trace", "receive.trace"});
    // The send's row: the queue, the text (going on over the next row when the queue's number
    // is long) and the dotted arrow of a hand-over that leaves it.
    EXPECT_TRUE(std::regex_search(
        chart, std::regex("msgsnd q[0-9]+ \"one( message\"[^\n]*\\.>|[^\n]*\\.>\n[^\n]* message\")")))
        << chart;
    EXPECT_NE(chart.find("no call waited for another process"), std::string::npos) << chart;
}

TEST_F(TracedRun, ClientsConnectReleasesTheServersAccept)
{
    auto server = traced("server", "server.trace", without_input());
    ASSERT_TRUE(wait_for_trace("server.trace", "accept")) << trace_text("server.trace");
    auto client = traced("client", "client.trace", without_input());
    expect_ended(client);
    expect_ended(server);

    const auto t = timeline_of({"server.trace", "client.trace"});
    expect_arrows(t, {"connect: client connect -> server accept", "data: client write -> server read",
                      "data: server sendto -> client read"});
    const std::string chart = chart_of({"server.trace", "client.trace"});
    EXPECT_NE(chart.find("# accept -> 4"), std::string::npos) << chart;
}

TEST_F(TracedRun, ParentsWriteReachesTheChildsRead)
{
    auto parent = traced("pipe_to_child", "pipe.trace");
    ASSERT_TRUE(wait_for_trace("pipe.trace", "read(0")) << trace_text("pipe.trace");
    parent.type_line("down the pipe");
    parent.end_input();
    expect_ended(parent);

    const auto t = timeline_of({"pipe.trace"});
    const auto arrows = arrows_of(t);
    expect_arrows(t, {"data: parent write -> child read"});
    EXPECT_TRUE(std::any_of(arrows.begin(), arrows.end(), [](const std::string& a) { return a.starts_with("fork: parent "); }));
    const std::string chart = chart_of({"pipe.trace"});
    EXPECT_NE(chart.find("> down the pipe"), std::string::npos) << chart;
}

// On a terminal the parent's read waits for the keyboard: the chart says what was typed
// there, and who typed it when the tour played the lesson.
TEST_F(TracedRun, AReadOfTheTerminalSaysWhatWasTyped)
{
    Options options;
    options.in = options.out = Io::terminal;
    auto parent = traced("pipe_to_child", "pipe.trace", options);
    ASSERT_TRUE(wait_for_trace("pipe.trace", "read(0</dev/pts/")) << trace_text("pipe.trace");
    // Long enough a wait that its length alone (all a terminal's read shows) makes it one.
    std::this_thread::sleep_for(100ms);
    parent.type_line("to the child");
    expect_ended(parent);

    for (const auto& [args, who] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{}, "you typed"}, {{"--played"}, "the tour typed"}}) {
        const std::string chart = chart_of({"pipe.trace"}, args);
        EXPECT_EQ(chart_checks::unlisted_arrows(
                      chart, {"pipe_to_child parent PID read stdin 13 B <- " + who + " \"to the child\\n\"",
                              "pipe_to_child parent PID write -> pipe_to_child child PID read:"}),
                  "")
            << chart;
    }
}

TEST_F(TracedRun, PipelineStagesHandOnTheirOutputAndTheirEnd)
{
    fs::create_directory(dir / "first_folder");
    fs::create_directory(dir / "second_folder");
    auto pipeline = traced("pipeline_dirs", "pipeline.trace", without_input());
    expect_ended(pipeline);

    const auto t = timeline_of({"pipeline.trace"});
    expect_arrows(t, {"data: ls write -> grep read", "eof: ls exit_group -> grep read",
                      "data: grep write -> wc read", "eof: grep exit_group -> wc read"});
    const auto arrows = arrows_of(t);
    EXPECT_EQ(std::count_if(arrows.begin(), arrows.end(), [](const std::string& a) { return a.starts_with("fork: wc "); }), 2)
        << testing::PrintToString(arrows);
    const std::string chart = chart_of({"pipeline.trace"});
    EXPECT_NE(chart.find("| wc "), std::string::npos) << chart;
    EXPECT_NE(chart.find("| ls "), std::string::npos) << chart;
    EXPECT_NE(chart.find("| grep "), std::string::npos) << chart;
}

// pthread_join waits in futex on its thread's tid word, and the thread's exit wakes it; the
// join of a thread already gone (the probe makes sure it is) does not wait.
TEST_F(TracedRun, ThreadsExitWakesTheJoinWaitingForIt)
{
    auto probe = traced_path(probe_path("timeline_probe"), "join.trace", {}, {"join"});
    // The join waits in futex on the word the second thread's clone named (child_tid, or
    // child_tidptr); other futex calls (the C library's, a sanitizer's locks) are no join.
    const std::regex word("child_tid(?:ptr)?=(0x[0-9a-f]+)");
    const auto joining = [&] {
        const std::string text = trace_text("join.trace");
        std::vector<std::string> words;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), word); m != std::sregex_iterator(); ++m)
            words.push_back((*m)[1]);
        return words.size() >= 2 && text.find("futex(" + words[1] + ", FUTEX_WAIT") != std::string::npos;
    };
    ASSERT_TRUE(eventually(patience, joining)) << trace_text("join.trace");
    probe.type_line("");
    probe.end_input();
    expect_ended(probe);

    const auto t = timeline_of({"join.trace"});
    const auto arrows = arrows_of(t);
    EXPECT_EQ(std::count(arrows.begin(), arrows.end(), "join: thread exit ->  futex"), 1)
        << testing::PrintToString(arrows) << "\n" << trace_text("join.trace");
    for (const timeline::Arrow& arrow : t.arrows)
        if (arrow.kind == timeline::ArrowKind::join) {
            EXPECT_TRUE(t.waited[arrow.to]);
            EXPECT_LE(t.events[arrow.to].start, t.events[arrow.from].start);
        }
    chart_of({"join.trace"});  // the timeline program draws it, and its trace events keep the format
}

// A child that ends without writing hangs up the pipe: the parent's poll (POLLHUP) or select
// (a readable end) is woken by the child's end, and the read after it finds the end of file.
TEST_F(TracedRun, LastWritersEndWakesThePollOrSelectWaitingOnThePipe)
{
    for (const std::string way : {"poll", "select"}) {
        SCOPED_TRACE(way);
        const std::string trace = way + ".trace";
        auto probe = traced_path(probe_path("timeline_probe"), trace, {}, {"hangup", way});
        // poll([{fd=3<pipe:[N]>, ...   or   pselect6(4, [3<pipe:[N]>], NULL, NULL, ...
        ASSERT_TRUE(wait_for_trace(trace, way == "poll" ? "([{fd=" : ">], NULL, NULL")) << trace_text(trace);
        probe.end_input();
        expect_ended(probe);

        const auto t = timeline_of({trace});
        const auto woke = std::count_if(t.arrows.begin(), t.arrows.end(), [&](const timeline::Arrow& a) {
            return a.kind == timeline::ArrowKind::eof && a.relation == timeline::Relation::wake &&
                   t.events[a.to].family == timeline::Family::select && t.events[a.from].name() == "exit_group";
        });
        EXPECT_EQ(woke, 1) << testing::PrintToString(arrows_of(t)) << "\n" << trace_text(trace);
        expect_arrows(t, {"eof handed over: child exit_group -> parent read"});
    }
}

TEST_F(TracedRun, SendersKillStopsTheTarget)
{
    auto target = traced("stop_target", "target.trace", without_input());
    ASSERT_TRUE(wait_for_trace("target.trace", "nanosleep(")) << trace_text("target.trace");
    const pid_t pid = traced_pid("target.trace");
    auto sender = traced("stop_sender", "sender.trace", without_input(), {std::to_string(pid)});
    expect_ended(sender);
    ASSERT_TRUE(wait_for_trace("target.trace", "stopped by SIGSTOP")) << trace_text("target.trace");
    kill(pid, SIGCONT);
    ASSERT_TRUE(wait_for_trace("target.trace", "SIGCONT")) << trace_text("target.trace");
    kill(pid, SIGTERM);
    expect_ended(target);

    expect_arrows(timeline_of({"target.trace", "sender.trace"}), {"signal: sender kill -> target SIGSTOP"});
    const std::string chart = chart_of({"target.trace", "sender.trace"});
    for (const char* expected : {"stopped by SIGSTOP", "killed by SIGTERM"})
        EXPECT_NE(chart.find(expected), std::string::npos) << expected << "\n" << chart;
    // This test continued the stopped target, as the shell's fg would: a sender not traced.
    const std::string us = std::to_string(getpid());
    EXPECT_EQ(chart_checks::unlisted_arrows(chart, {"stop_sender PID kill -> stop_target PID SIGSTOP arrives:",
                                                    "stop_target PID <- SIGCONT from pid " + us +
                                                        ", not traced (fg sends this): continued",
                                                    "stop_target PID <- SIGTERM from pid " + us + ", not traced: arrives"}),
              "")
        << chart;
}

}  // namespace
