// tour: the list of programs, lone runs, partners side by side in tmux, traced calls,
// clean-up, the manual page and the installed tour.
#include "harness.hpp"
#include "emulator.hpp"
#include "timeline_checks.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace harness;

namespace {

const std::vector<std::string> all_programs{
    "pipe_to_child", "pipeline_dup", "pipeline_dup2", "pipeline_fcntl", "pipeline_dirs",
    "fifo_mknod", "fifo_mkfifo", "fifo_writer", "fifo_reader", "fifo_feeder",
    "fifo_duplex_first", "fifo_duplex_second", "fifo_wait",
    "msgq_create", "msgq_send", "msgq_receive", "msgq_perms",
    "sem_binary", "sem_counting", "sem_remove",
    "server", "client",
    "catch_segv", "catch_int", "catch_fpe", "sigaction_segv", "sigaction_int", "sigaction_fpe",
    "int_ignore_catch", "stop_target", "stop_sender",
    "alarm_catch", "timer_real_catch", "timer_virtual_catch", "timer_prof_catch",
    "timer_real_arg", "timer_virtual_arg", "timer_prof_arg",
    "three_threads", "thread_self",
    "sysconf_report", "limits_report", "getpid_timing",
};

const std::string socket_name = "\x0d\xe6";

std::string tour_path() { return (source_dir() / "tour").string(); }
// The programs under test: build/default/bin, or build/sanitize/bin in the sanitizer build.
std::string bin_dir() { return fs::path(program_path("pipe_to_child")).parent_path().string(); }

bool is_named_pipe(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

// A key as the tour shows it: hexadecimal as ipcs shows it, then the decimal the programs print.
std::string key_words(key_t key)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key));
    return std::string(hex) + " (" + std::to_string(key) + " in decimal)";
}

bool queue_exists(key_t key) { return msgget(key, 0) != -1; }
bool set_exists(key_t key) { return semget(key, 0, 0) != -1; }

// Polls a condition every 50 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, milliseconds timeout = 20s)
{
    for (auto deadline = std::chrono::steady_clock::now() + timeout;; std::this_thread::sleep_for(50ms)) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    }
}

// Whether the texts appear in the text in this order.
::testing::AssertionResult in_order_of(const std::string& text, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const auto& wanted : texts) {
        const std::size_t found = text.find(wanted, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << wanted << "\" after offset " << at << " in:\n" << text;
        at = found + wanted.size();
    }
    return ::testing::AssertionSuccess();
}
// The tour starts the programs itself, with no emulator in front of them.
constexpr const char* tour_runs_programs_itself = "the tour starts the programs without it";

class Tour : public SuiteTest {
protected:
    // The tour run as a user would, with the programs under test and its scratch
    // directories inside the test's directory; never inside a tmux of whoever runs the tests.
    Options tour_options(std::vector<std::string> args)
    {
        Options options;
        options.args = std::move(args);
        options.env = {{"SYSWALK_BIN", bin_dir()}, {"TMPDIR", dir.string()}};
        options.unset_env = {"TMUX", "TMUX_PANE"};
        options.in = Io::null;
        return options;
    }
    Result tour(std::vector<std::string> args, milliseconds timeout = 60s)
    {
        return run(tour_path(), tour_options(std::move(args)), timeout);
    }
    // Queues and semaphore sets keyed to the tour's scratch directories go with the test.
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            if (entry.path().filename().string().rfind("syswalk-", 0) != 0 || !entry.is_directory(ignored))
                continue;
            for (int id : {1, 97, 101, 103, 104, 110}) {
                const key_t key = ftok(entry.path().c_str(), id);
                if (const int queue = msgget(key, 0); queue != -1)
                    msgctl(queue, IPC_RMID, nullptr);
                if (const int set = semget(key, 0, 0); set != -1)
                    semctl(set, 0, IPC_RMID);
            }
        }
        SuiteTest::TearDown();
    }
    // The scratch directory the tour names on its line "tour: scratch directory: DIR".
    static fs::path scratch_of(const std::string& out)
    {
        std::smatch match;
        const std::regex line("scratch directory:? (/[^\n ]+)");
        return std::regex_search(out, match, line) ? fs::path(match[1].str()) : fs::path();
    }
};

// --- The list ---------------------------------------------------------------------------

TEST_F(Tour, ListsEveryProgramWithHowToStartItAndItsPartner)
{
    const Result result = tour({});
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.err, "");

    // Program lines: "  NAME   what it shows (with PARTNER)", wrapped onto indented lines, the
    // whole list within 80 columns (the tour's long path here stands on a line of its own).
    std::map<std::string, std::string> listed;
    std::string last;
    bool in_subsystem = false;  // past the lines on how to use the tour
    for (const auto& line : lines(result.out)) {
        EXPECT_TRUE(line.size() <= 80 || line == tour_path()) << line;
        in_subsystem = in_subsystem || line.empty();
        if (!in_subsystem || line.size() < 3)
            continue;
        if (line.rfind("   ", 0) == 0 && !last.empty()) {
            listed[last] += " " + line.substr(line.find_first_not_of(' '));
        } else if (line.rfind("  ", 0) == 0) {
            const std::string rest = line.substr(2);
            last = rest.substr(0, rest.find(' '));
            EXPECT_TRUE(listed.emplace(last, rest).second) << last << " is listed twice";
        }
    }
    std::set<std::string> names;
    for (const auto& [name, rest] : listed)
        names.insert(name);
    EXPECT_EQ(names, std::set<std::string>(all_programs.begin(), all_programs.end()));

    const std::map<std::string, std::string> partners{
        {"fifo_writer", "fifo_reader"}, {"fifo_reader", "fifo_writer"}, {"fifo_feeder", "fifo_wait"},
        {"fifo_wait", "fifo_feeder"}, {"fifo_duplex_first", "fifo_duplex_second"},
        {"fifo_duplex_second", "fifo_duplex_first"}, {"msgq_send", "msgq_receive"},
        {"msgq_receive", "msgq_send"}, {"server", "client"}, {"client", "server"},
        {"stop_target", "stop_sender"}, {"stop_sender", "stop_target"}};
    for (const auto& [name, rest] : listed) {
        const auto partner = partners.find(name);
        if (partner != partners.end())
            EXPECT_NE(rest.find("(with " + partner->second + ")"), std::string::npos) << rest;
        else
            EXPECT_EQ(rest.find("(with "), std::string::npos) << rest;
        EXPECT_NE(rest.find_first_not_of(' ', name.size()), std::string::npos) << "no description: " << rest;
    }
    // Every subsystem heads its programs and says how the tour starts it.
    for (const char* heading : {"Pipes and command pipelines (", "Named pipes (FIFOs) (", "System V message queues (",
             "System V semaphores (", "Local stream sockets (", "Signals (", "Interval timers (", "Threads (",
             "System limits and timing ("})
        EXPECT_NE(result.out.find(std::string("\n") + heading), std::string::npos) << heading;
}

// --- Wrong names and options ----------------------------------------------------------

struct WrongCase {
    const char* name;
    std::vector<std::string> args;
    std::string complaint;
};

class TourRefuses : public Tour, public ::testing::WithParamInterface<WrongCase> {};

TEST_P(TourRefuses, WithAClearErrorAndStatus2)
{
    const WrongCase& c = GetParam();
    const Result result = tour(c.args);
    EXPECT_EQ(result.exit, exited(2));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("tour: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.complaint), std::string::npos) << result.err;
    if (c.complaint.find("did you mean") == std::string::npos) {
        EXPECT_EQ(result.err.find("did you mean"), std::string::npos) << result.err;
    }
    // Nothing was started: no scratch directory was made.
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Names, TourRefuses,
    ::testing::Values(
        WrongCase{"unknown_program", {"no_such_program"}, "no program or subsystem named 'no_such_program'"},
        WrongCase{"unknown_option", {"--bogus"}, "unknown option '--bogus'"},
        WrongCase{"trace_without_program", {"--trace"}, "--trace needs a program name"},
        WrongCase{"trace_of_unknown_program", {"--trace", "no_such_program"}, "no program or subsystem named"},
        // A name close to one of the suite's gets a suggestion; a far one none.
        WrongCase{"misspelt_program", {"fifo_writter"}, "named 'fifo_writter' (did you mean fifo_writer?)"},
        WrongCase{"misspelt_traced_program", {"--trace", "sem_rmove"}, "(did you mean sem_remove?)"},
        WrongCase{"misspelt_subsystem", {"sockts"}, "(did you mean sockets?)"},
        WrongCase{"part_of_a_name", {"duplex_second"}, "(did you mean fifo_duplex_second?)"},
        WrongCase{"again_without_program", {"--again"}, "--again needs a program name"},
        WrongCase{"again_before_any_run", {"--again", "msgq_create"}, "no scratch directory of an earlier run"},
        WrongCase{"all_without_clean", {"--all"}, "--all goes with --clean"},
        WrongCase{"clean_all_with_directory", {"--clean", "--all", "a"}, "takes no directory"},
        WrongCase{"clean_of_two_directories", {"--clean", "a", "b"}, "at most one directory"},
        WrongCase{"clean_of_missing_directory", {"--clean", "missing"}, "missing is not a directory"},
        WrongCase{"subsystem_with_arguments", {"threads", "1"}, "takes no arguments"},
        WrongCase{"play_without_program", {"--play"}, "--play needs a program name"},
        WrongCase{"pace_without_number", {"--play", "--pace", "soon", "fifo_writer"}, "--pace takes a number of seconds"},
        WrongCase{"played_program_with_arguments", {"--play", "timer_real_arg", "1"}, "takes no arguments"},
        WrongCase{"play_with_trace", {"--play", "--trace", "fifo_writer"}, "use --play --timeline"},
        WrongCase{"timeline_with_trace", {"--timeline", "--trace", "fifo_writer"}, "both run strace"},
        // One file of trace events cannot hold the charts of programs run one after another.
        WrongCase{"trace_events_of_programs_in_turn", {"--timeline-json", "t.json", "timers"}, "takes one program or pair"}),
    case_name);

// --- Lone programs ----------------------------------------------------------------------

struct LoneCase {
    const char* name;
    std::string program;
    Exit status;              // the tour ends with the program's status
    std::string ending;       // how the tour says the program ended
    std::string output;       // a line the program printed (a regular expression)
    std::string left_behind;  // what the tour lists as left in the scratch directory, if anything
};

class TourRunsALoneProgram : public Tour, public ::testing::WithParamInterface<LoneCase> {};

TEST_P(TourRunsALoneProgram, InAScratchDirectoryItNames)
{
    const LoneCase& c = GetParam();
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result result = tour({c.program});
    EXPECT_EQ(result.exit, c.status) << result.out << result.err;
    const fs::path scratch = scratch_of(result.out);
    ASSERT_FALSE(scratch.empty()) << result.out;
    EXPECT_EQ(scratch.parent_path(), dir);
    EXPECT_TRUE(fs::is_directory(scratch));
    EXPECT_NE(result.out.find("\n$ " + bin_dir() + "/" + c.program), std::string::npos) << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n" + c.output + "\n"))) << result.out;
    EXPECT_NE(result.out.find("tour: " + c.program + " " + c.ending + "\n"), std::string::npos) << result.out;
    if (c.left_behind.empty()) {
        EXPECT_EQ(result.out.find("left behind"), std::string::npos) << result.out;
    } else {
        EXPECT_NE(result.out.find("tour: left behind in " + scratch.string() + ":\n  " + c.left_behind),
                  std::string::npos)
            << result.out;
        EXPECT_NE(result.out.find("--clean " + scratch.string()), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, TourRunsALoneProgram,
    ::testing::Values(
        // The scratch directory of a pipeline holds two directories and a file to list.
        LoneCase{"pipeline_dirs", "pipeline_dirs", exited(0), "ended with status 0", " +2 +[0-9]+ +[0-9]+", ""},
        LoneCase{"fifo_mknod", "fifo_mknod", exited(0), "ended with status 0",
                 "Succesfully created FIFO file\\. Check using `ll` or `ls -l` command!",
                 "FIFO myfifo_by_mknod_systemCall"},
        // With no argument it gets 2, the ten-microsecond timer, whose signal ends it.
        LoneCase{"timer_real_arg", "timer_real_arg", exited(128 + SIGALRM), "was ended by signal SIGALRM (14)",
                 "\\$ [^\n]*/timer_real_arg 2", ""}),
    case_name);

// --- Played runs and their timelines ----------------------------------------------------

// Why strace cannot record here (not installed, or no tracing allowed), or empty.
std::string strace_unusable()
{
    static const std::string reason = [] {
        if (access("/usr/bin/strace", X_OK) != 0)
            return std::string("strace is not installed");
        Options options;
        options.args = {"-f", "-o", "/dev/null", "--", "/bin/true"};
        options.in = Io::null;
        const Result probe = harness::run("/usr/bin/strace", options);
        return probe.exit == exited(0) ? std::string() : "strace cannot trace here: " + probe.err;
    }();
    return reason;
}

// The file of the scratch directory that the tour's output names on "tour: ... DIR/NAME".
std::string file_named(const std::string& out, const std::string& lead)
{
    std::smatch match;
    return std::regex_search(out, match, std::regex(lead + " (/[^\n ]+)")) ? match[1].str() : std::string();
}

// Whether text holds every one of the texts, anywhere.
::testing::AssertionResult holds_all(const std::string& text, const std::vector<std::string>& texts)
{
    for (const auto& wanted : texts)
        if (text.find(wanted) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << wanted << "\" in:\n" << text;
    return ::testing::AssertionSuccess();
}

// A program (or pair) played with nobody typing and no terminal: what it must show, in the
// programs' labelled outputs and the tour's report of how each ended.
struct PlayCase {
    std::string name;
    std::vector<std::string> shown;
};

class TourPlays : public Tour, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(TourPlays, EachProgramEndsAsItsLessonSays)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const PlayCase& c = GetParam();
    const Result result = tour({"--play", "--pace", "0", c.name}, 90s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(holds_all(result.out, c.shown));
    EXPECT_EQ(result.out.find("did not get to"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

const std::string ended = " ended with status 0\n";

INSTANTIATE_TEST_SUITE_P(Programs, TourPlays,
    ::testing::Values(
        PlayCase{"pipe_to_child", {"tour: types \"a line for the child\"", "pipe_to_child | a line for the child\n",
                                   "tour: pipe_to_child" + ended}},
        PlayCase{"pipeline_dup", {"tour: pipeline_dup" + ended}},
        PlayCase{"pipeline_dup2", {"tour: pipeline_dup2" + ended}},
        PlayCase{"pipeline_fcntl", {"tour: pipeline_fcntl" + ended}},
        // Two directories in the scratch directory: the tour's own files are hidden from ls.
        PlayCase{"pipeline_dirs", {"tour: pipeline_dirs" + ended, "pipeline_dirs |       2 "}},
        PlayCase{"fifo_mknod", {"fifo_mknod | Succesfully created FIFO file", "tour: fifo_mknod" + ended}},
        PlayCase{"fifo_mkfifo", {"fifo_mkfifo | ", "tour: fifo_mkfifo" + ended}},
        // A right-hand partner's name plays its pair.
        PlayCase{"fifo_reader", {"tour: starts fifo_writer\ntour: starts fifo_reader\n",
                                 "fifo_reader | The text from fifo file is a line through the FIFO\n",
                                 "tour: fifo_writer" + ended, "tour: fifo_reader" + ended}},
        PlayCase{"fifo_feeder", {"tour: starts fifo_wait\ntour: starts fifo_feeder\n",
                                 "fifo_wait   | Data is available now\n", "tour: fifo_feeder" + ended}},
        PlayCase{"fifo_duplex_second",
                 {"fifo_duplex_second | the contetnt of myfifio1 is ping through myfifo1",
                  "fifo_duplex_first  | The contetnt of myfifo2 is pong through myfifo2",
                  "tour: fifo_duplex_first" + ended, "tour: fifo_duplex_second" + ended}},
        PlayCase{"msgq_create", {"msgq_create | ", "tour: msgq_create" + ended}},
        PlayCase{"msgq_receive", {"msgq_receive |  Message: a message on the queue\n", "tour: msgq_send" + ended,
                                  "tour: msgq_receive" + ended}},
        PlayCase{"msgq_perms", {"tour: presses Enter for msgq_perms", "tour: msgq_perms" + ended}},
        PlayCase{"sem_binary", {"tour: sem_binary" + ended}},
        PlayCase{"sem_counting", {"tour: sem_counting" + ended}},
        PlayCase{"sem_remove", {"tour: presses Enter for sem_remove", "tour: sem_remove" + ended}},
        PlayCase{"client", {"server | Hello server\n", "client | Ack from Server\n", "tour: server" + ended,
                            "tour: client" + ended}},
        // Handlers end the programs at once: no death by the signal.
        PlayCase{"catch_segv", {"tour: catch_segv" + ended}},
        PlayCase{"catch_int", {"tour: catch_int" + ended}},
        PlayCase{"catch_fpe", {"tour: catch_fpe" + ended}},
        PlayCase{"sigaction_segv", {"tour: sigaction_segv" + ended}},
        PlayCase{"sigaction_int", {"tour: sends sigaction_int SIGINT, as Ctrl-C does", "tour: sigaction_int" + ended}},
        PlayCase{"sigaction_fpe", {"tour: sigaction_fpe" + ended}},
        // The first interrupt is ignored (it would kill), the second caught.
        PlayCase{"int_ignore_catch", {"int_ignore_catch | SIGINT will now be caught!\n",
                                      "int_ignore_catch | Signal SIGINT has been caught!\n",
                                      "tour: int_ignore_catch" + ended}},
        // Stopped by its partner and continued, the target sleeps out its 30 seconds.
        PlayCase{"stop_sender", {"stop_sender | Successfully sent SIGSTOP signal to process (",
                                 "tour: sends stop_target SIGCONT, as fg does", "tour: stop_target" + ended,
                                 "tour: stop_sender" + ended}},
        PlayCase{"alarm_catch", {"tour: alarm_catch" + ended}},
        PlayCase{"timer_real_catch", {"tour: timer_real_catch" + ended}},
        PlayCase{"timer_virtual_catch", {"tour: timer_virtual_catch" + ended}},
        PlayCase{"timer_prof_catch", {"tour: timer_prof_catch" + ended}},
        PlayCase{"timer_real_arg", {"tour: starts timer_real_arg 2\n",
                                    "tour: timer_real_arg was ended by signal SIGALRM (14)\n"}},
        PlayCase{"timer_virtual_arg", {"tour: timer_virtual_arg was ended by signal SIGVTALRM (26)\n"}},
        PlayCase{"timer_prof_arg", {"tour: timer_prof_arg was ended by signal SIGPROF (27)\n"}},
        PlayCase{"three_threads", {"tour: three_threads" + ended}},
        PlayCase{"thread_self", {"tour: thread_self" + ended}},
        PlayCase{"sysconf_report", {"sysconf_report | ", "tour: sysconf_report" + ended}},
        PlayCase{"limits_report", {"limits_report | ", "tour: limits_report" + ended}},
        PlayCase{"getpid_timing", {"getpid_timing | ", "tour: getpid_timing" + ended}}),
    case_name);

// A played pair (or program) recorded for the timeline: the chart's key elements, as the
// tool draws them without a terminal, its saved copy, and the trace events.
struct TimelineCase {
    std::string name;
    std::vector<std::string> shown;  // in the chart, its arrows in its list "Who released whom"
};

class TourRecords : public Tour {
protected:
    void SetUp() override
    {
        Tour::SetUp();
        SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
        if (const std::string reason = strace_unusable(); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

class TourTimeline : public TourRecords, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TourTimeline, ChartsWhoBlockedAndWhoWokeWhom)
{
    const TimelineCase& c = GetParam();
    const std::string json = (dir / "run.json").string();
    const Result result = tour({"--play", "--timeline", "--pace", "0", "--timeline-json", json, c.name}, 90s);
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(holds_all(result.out, c.shown));

    const std::size_t chart = result.out.find("\nTimeline of ");
    const std::size_t list = result.out.find("\nWho released whom\n");
    ASSERT_TRUE(chart != std::string::npos && list != std::string::npos) << result.out;
    for (const auto& line : lines(result.out.substr(chart + 1, list - chart)))
        EXPECT_LE(line.size(), 80u) << line;
    const std::string saved = file_named(result.out, "tour: the chart is saved in");
    ASSERT_FALSE(saved.empty()) << result.out;
    EXPECT_EQ(fs::path(saved).filename(), "timeline-" + c.name + ".txt");
    EXPECT_NE(result.out.find(read_file(saved)), std::string::npos) << "the saved chart is the one shown\n"
                                                                   << read_file(saved);

    // One pair of flow events per arrow of the list.
    std::size_t arrows = 0;
    for (const auto& line : lines(result.out.substr(list)))
        if (std::regex_search(line, std::regex("^ +[0-9]+\\.[0-9]+ .* -> ")))
            ++arrows;
    EXPECT_GT(arrows, 0u);
    const auto summary = timeline_checks::check_trace_events(read_file(json));
    EXPECT_EQ(summary.problems, "");
    EXPECT_EQ(summary.flows, arrows);
}

// Not played: the program runs in the tour's own terminal under strace -DD (keys reach the
// program), and the chart follows its end.
TEST_F(TourRecords, ALoneRunIsChartedWhenItHasEnded)
{
    const Result result = tour({"--timeline", "sigaction_segv"});
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n\\$ strace -DD [^\n]* -o [^\n]*/\\.tour/sigaction_segv\\.trace "
                                                         "-- [^\n]*/sigaction_segv\n")))
        << result.out;
    EXPECT_TRUE(in_order_of(result.out, {"tour: sigaction_segv ended with status 0\n", "Timeline of sigaction_segv\n",
                                         "rt_sigaction SIGSEGV", "Who released whom\n",
                                         "sigaction_segv tgkill -> sigaction_segv SIGSEGV arrives:",
                                         "tour: the chart is saved in "}));
}

INSTANTIATE_TEST_SUITE_P(Pairs, TourTimeline,
    ::testing::Values(
        // The writer first: its open waits (a bar) until the reader's open releases it.
        TimelineCase{"fifo_writer", {"# openat myfifo O_WRONLY", "#<---", "+ write myfifo 80 B ---",
                                     "fifo_reader openat -> fifo_writer openat:",
                                     "fifo_writer write -> fifo_reader read:"}},
        TimelineCase{"fifo_wait", {"fifo_feeder openat -> fifo_wait openat:",
                                   "fifo_feeder write -> fifo_wait pselect6:"}},
        TimelineCase{"fifo_duplex_first", {"fifo_duplex_first write -> fifo_duplex_second read:",
                                           "fifo_duplex_second write -> fifo_duplex_first read:"}},
        TimelineCase{"msgq_send", {"msgsnd q", "msgq_send msgsnd -> msgq_receive msgrcv:"}},
        TimelineCase{"server", {"# accept", "client connect -> server accept:", "client write -> server read:",
                                "server sendto -> client read:"}},
        TimelineCase{"stop_target", {"stopped by SIGSTOP", "continued (SIGCONT)",
                                     "stop_sender kill -> stop_target SIGSTOP arrives:"}},
        TimelineCase{"pipe_to_child", {"pipe_to_child parent write -> pipe_to_child child read:"}},
        TimelineCase{"pipeline_dirs", {"pipeline_dirs ls write -> pipeline_dirs grep read:",
                                       "pipeline_dirs grep write -> pipeline_dirs wc read:"}}),
    case_name);

// --- Clean-up ---------------------------------------------------------------------------

TEST_F(Tour, CleanRemovesExactlyTheSuitesObjectsOfTheDirectory)
{
    const auto in = [](const fs::path& where, std::string input = {}) {
        Options options;
        options.cwd = where.string();
        options.input = std::move(input);
        return options;
    };
    // Runs a reader and a writer of FIFOs made by the first of the two.
    const auto pair = [&](const fs::path& where, const char* first, const char* second, const char* fifo,
                          std::string first_input, std::string second_input) {
        Process one = start(first, in(where, std::move(first_input)));
        ASSERT_TRUE(eventually([&] { return is_named_pipe(where / fifo); })) << first << " made no " << fifo;
        Process two = start(second, in(where, std::move(second_input)));
        EXPECT_EQ(one.wait(), exited(0)) << one.err();
        EXPECT_EQ(two.wait(), exited(0)) << two.err();
    };

    // Every kind of leftover, made by the programs themselves.
    ASSERT_EQ(run("fifo_mknod").exit, exited(0));
    ASSERT_EQ(run("fifo_mkfifo").exit, exited(0));
    pair(dir, "fifo_duplex_first", "fifo_duplex_second", "myfifo2", "ping\n", "pong\n");
    {
        Process server = start("server");
        ASSERT_TRUE(eventually([&] { return fs::is_socket(dir / socket_name); }));
        // The file comes with bind, a moment before listen: a client may be refused once.
        EXPECT_TRUE(eventually([&] { return run("client").exit == exited(0); }));
        EXPECT_EQ(server.wait(), exited(0));
    }
    ASSERT_EQ(run("msgq_create").exit, exited(0));
    ASSERT_EQ(run("msgq_perms", in(dir, "\n")).exit, exited(0));
    ASSERT_EQ(run("msgq_send", in(dir, "left behind\n")).exit, exited(0));
    ASSERT_EQ(run("sem_binary").exit, exited(0));
    ASSERT_EQ(run("sem_counting").exit, exited(0));
    {
        // sem_remove, stopped before its Enter, leaves its set.
        Options waiting;
        waiting.in = Io::pipe;
        Process remover = start("sem_remove", waiting);
        ASSERT_TRUE(eventually([&] { return set_exists(key(110)); }));
        remover.signal(SIGKILL);
        remover.wait();
    }

    // Decoys: a regular file with a FIFO's name, a queue of another identifier, and the
    // same kinds of leftovers in another directory.
    const std::string decoy_text = "a regular file, not a FIFO\n";
    std::ofstream(dir / "myfifo") << decoy_text;
    const int other_queue = msgget(key(102), IPC_CREAT | 0600);
    ASSERT_NE(other_queue, -1) << strerror(errno);
    KeyedDirectory other(dir);
    ASSERT_FALSE(other.path.empty()) << "no directory with unused key bits";
    ASSERT_EQ(run("msgq_send", in(other.path, "elsewhere\n")).exit, exited(0));
    pair(other.path, "fifo_writer", "fifo_reader", "myfifo", "elsewhere\n", "");
    ASSERT_TRUE(queue_exists(other.key(101)));

    // Cleaning the test's directory, named from somewhere else.
    Options from_root = tour_options({"--clean", dir.string()});
    from_root.cwd = "/";
    Result result = run(tour_path(), from_root);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    std::vector<std::string> removed;
    for (const auto& line : lines(result.out))
        if (line.rfind("tour: removed ", 0) == 0)
            removed.push_back(line);
    EXPECT_EQ(removed.size(), 11u) << result.out;
    for (const char* fifo : {"myfifo1", "myfifo2", "myfifo_by_mknod_systemCall", "myfifo_by_mkfifo_libraryFunction"}) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / fifo))) << fifo;
        EXPECT_NE(result.out.find("tour: removed FIFO " + std::string(fifo) + " "), std::string::npos) << fifo;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / socket_name)));
    EXPECT_NE(result.out.find("tour: removed socket file"), std::string::npos) << result.out;
    for (int id : {1, 97, 101}) {
        EXPECT_FALSE(queue_exists(key(id))) << "queue " << id;
        EXPECT_NE(result.out.find(key_words(key(id)) + ", project identifier " + std::to_string(id) + ","),
                  std::string::npos)
            << id;
    }
    for (int id : {103, 104, 110}) {
        EXPECT_FALSE(set_exists(key(id))) << "semaphore set " << id;
        EXPECT_NE(result.out.find(key_words(key(id)) + ", project identifier " + std::to_string(id) + ","),
                  std::string::npos)
            << id;
    }
    // The decoys stay, byte for byte.
    std::ifstream decoy(dir / "myfifo");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(decoy), {}), decoy_text);
    EXPECT_TRUE(queue_exists(key(102)));
    EXPECT_TRUE(queue_exists(other.key(101)));
    EXPECT_TRUE(is_named_pipe(other.path / "myfifo"));

    // Without an argument it cleans the current directory: now the other one's turn.
    Options here = tour_options({"--clean"});
    here.cwd = other.path.string();
    result = run(tour_path(), here);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(lines(result.out).size(), 2u) << result.out;
    EXPECT_FALSE(queue_exists(other.key(101)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(other.path / "myfifo")));

    // Nothing of the suite's is left; the decoys still stay.
    result = tour({"--clean", dir.string()});
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, "tour: nothing of the suite's to remove in " + dir.string() + "\n");
    EXPECT_TRUE(queue_exists(key(102)));
    EXPECT_TRUE(fs::is_regular_file(dir / "myfifo"));
}

// The lesson of a second run: --again runs in the last scratch directory, where the queue
// made the first time is still there. --clean --all removes every scratch directory the tour
// made, with what the programs left keyed to it, and nothing else.
TEST_F(Tour, AgainRunsInTheLastScratchDirectoryAndCleanAllRemovesThemAll)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    Result first = tour({"msgq_create"});
    ASSERT_EQ(first.exit, exited(0)) << first.out << first.err;
    const fs::path scratch = scratch_of(first.out);
    ASSERT_EQ(scratch.parent_path(), dir) << first.out;
    const key_t queue_key = ftok(scratch.c_str(), 97);
    // The key as the program prints it, and as ipcs shows it beside it.
    EXPECT_NE(first.out.find("The key of the message queue is " + std::to_string(queue_key)), std::string::npos)
        << first.out;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(queue_key));
    EXPECT_NE(first.out.find(std::string(hex) + " as ipcs shows it, " + std::to_string(queue_key) +
                             " as the program prints it"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("project identifier 97"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("The message queue id is -1"), std::string::npos) << first.out;
    ASSERT_TRUE(queue_exists(queue_key));

    const Result again = tour({"--again", "msgq_create"});
    EXPECT_EQ(again.exit, exited(0)) << again.err;
    EXPECT_EQ(scratch_of(again.out), scratch) << again.out;
    EXPECT_NE(again.out.find("The message queue id is -1\n"), std::string::npos) << again.out;

    const Result other = tour({"fifo_mknod"});
    const fs::path other_scratch = scratch_of(other.out);
    ASSERT_TRUE(is_named_pipe(other_scratch / "myfifo_by_mknod_systemCall")) << other.out;
    // Decoys: directories of the same look that the tour did not make.
    for (const char* name : {"syswalk-notes.abcdef", "syswalk-Ab12Cd", "syswalk-msgq_create"})
        fs::create_directory(dir / name);

    const Result cleaned = tour({"--clean", "--all"});
    EXPECT_EQ(cleaned.exit, exited(0)) << cleaned.out << cleaned.err;
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(fs::exists(other_scratch));
    EXPECT_FALSE(queue_exists(queue_key));
    EXPECT_NE(cleaned.out.find("tour: removed the scratch directory " + scratch.string() + "\n"), std::string::npos)
        << cleaned.out;
    for (const char* name : {"syswalk-notes.abcdef", "syswalk-Ab12Cd", "syswalk-msgq_create"})
        EXPECT_TRUE(fs::is_directory(dir / name)) << name;
    // Nothing is left for --again.
    const Result late = tour({"--again", "msgq_create"});
    EXPECT_EQ(late.exit, exited(2));
    EXPECT_NE(late.err.find("no scratch directory of an earlier run"), std::string::npos) << late.err;
}

// On a terminal, Ctrl-C ends the program and not the tour, which says so and lists what the
// program left.
TEST_F(Tour, CtrlCInALoneRunEndsTheProgramAndTheTourReportsIt)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    Options options = tour_options({"sem_remove"});
    options.in = options.out = options.err = Io::terminal;
    Process tour = start(tour_path(), options);
    ASSERT_TRUE(tour.wait_for_out("Press enter to delete the semaphore!", 20s)) << tour.out();
    tour.interrupt_key();
    EXPECT_EQ(tour.wait(20s), exited(128 + SIGINT)) << tour.out();
    const fs::path scratch = scratch_of(tour.out());
    ASSERT_EQ(scratch.parent_path(), dir) << tour.out();
    const key_t set_key = ftok(scratch.c_str(), 110);
    EXPECT_TRUE(set_exists(set_key));
    EXPECT_TRUE(in_order_of(tour.out(), {"tour: sem_remove was ended by signal SIGINT (2)\n",
                                         "tour: left behind in " + scratch.string() + ":\n  semaphore set",
                                         "remove them with: " + tour_path() + " --clean " + scratch.string()}));
    // The leftovers' lines wrap at 80 columns; joined again here.
    const std::string joined = std::regex_replace(tour.out(), std::regex("\n  (?=[^ ])"), " ");
    EXPECT_NE(joined.find("semaphore set of key " + key_words(set_key) + ", project identifier 110, made by sem_remove\n"),
              std::string::npos)
        << joined;
}

// In a source tree the tour brings the programs up to date before it runs one: an edited
// message shows at once. A tree of one program stands in for the suite's here.
TEST_F(Tour, InTheSourceTreeAnEditedProgramIsRebuiltBeforeItRuns)
{
    if (access("/usr/bin/cmake", X_OK) != 0 || access("/usr/bin/ninja", X_OK) != 0)
        GTEST_SKIP() << "cmake and ninja are needed";
    const fs::path tree = dir / "tree";
    fs::create_directory(tree);
    fs::copy_file(tour_path(), tree / "tour");
    std::ofstream(tree / "CMakePresets.json") << R"({
  "version": 6,
  "configurePresets": [{"name": "default", "generator": "Ninja", "binaryDir": "${sourceDir}/build/default"}],
  "buildPresets": [{"name": "programs", "configurePreset": "default", "targets": ["programs"]}],
  "workflowPresets": [{"name": "programs", "steps": [{"type": "configure", "name": "default"},
                                                    {"type": "build", "name": "programs"}]}]
}
)";
    std::ofstream(tree / "CMakeLists.txt") << "cmake_minimum_required(VERSION 3.25)\n"
                                               "project(tree LANGUAGES CXX)\n"
                                               "add_executable(pipe_to_child pipe_to_child.cpp)\n"
                                               "set_target_properties(pipe_to_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "
                                               "${CMAKE_BINARY_DIR}/bin)\n"
                                               "add_custom_target(programs DEPENDS pipe_to_child)\n";
    const auto write_program = [&](const std::string& message) {
        std::ofstream(tree / "pipe_to_child.cpp")
            << "#include <cstdio>\nint main() { std::puts(\"" << message << "\"); }\n";
    };
    write_program("the first message");
    Options options = tour_options({"pipe_to_child"});
    options.unset_env.push_back("SYSWALK_BIN");
    options.env = {{"TMPDIR", dir.string()}};
    const std::string tour = (tree / "tour").string();

    Result result = run(tour, options, 180s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("\nthe first message\n"), std::string::npos) << result.out << result.err;

    // Edited a moment later (a newer time stamp than the program's): built again.
    std::this_thread::sleep_for(1100ms);
    write_program("the edited message");
    result = run(tour, options, 180s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("\nthe edited message\n"), std::string::npos) << result.out << result.err;
    EXPECT_NE(result.err.find("tour: rebuilt the programs whose sources changed"), std::string::npos) << result.err;

    // Nothing changed: nothing built, nothing said.
    result = run(tour, options, 180s);
    EXPECT_NE(result.out.find("\nthe edited message\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

// --- Partners side by side in tmux ------------------------------------------------------

// A tmux server of the test's own (its socket in the test's directory), killed at the end
// with everything running in it.
class TmuxServer {
public:
    // The test's own server, or (with a name) the server of that socket name in socket_dir.
    explicit TmuxServer(const fs::path& socket_dir, std::string name = {})
        : socket_dir_(socket_dir), name_(name.empty() ? "tour-test-" + std::to_string(getpid()) : std::move(name))
    {
    }
    ~TmuxServer()
    {
        std::vector<pid_t> pids = pane_pids();
        if (server_pid_ <= 0)
            server_pid_ = static_cast<pid_t>(std::atoi(tmux({"display-message", "-p", "#{pid}"}).out.c_str()));
        if (server_pid_ > 0)
            pids.push_back(server_pid_);
        tmux({"kill-server"});
        // The server and its panes' processes come back to the test process to be reaped.
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(10ms);
        }
        for (int i = 0; i < 200 && waitpid(-1, nullptr, WNOHANG) > 0; ++i) {
        }
    }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    Result tmux(std::vector<std::string> args) const
    {
        Options options;
        options.args = {"-L", name_, "-f", "/dev/null"};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"TMUX_TMPDIR", socket_dir_.string()}};
        options.unset_env = {"TMUX", "TMUX_PANE"};
        options.in = Io::null;
        return run("/usr/bin/tmux", options, 20s);
    }

    // Starts a detached session of the size running the shell command.
    bool start(const std::string& command, int width = 200, int height = 50)
    {
        if (tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), command}).exit !=
            exited(0))
            return false;
        const std::string pid = tmux({"display-message", "-p", "#{pid}"}).out;
        server_pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
        return true;
    }

    // The id of the pane titled with a program's name, once there is one.
    std::string pane(const std::string& title) const
    {
        std::string id;
        eventually([&] {
            for (const auto& line : lines(tmux({"list-panes", "-a", "-F", "#{pane_title} #{pane_id}"}).out))
                if (line.rfind(title + " ", 0) == 0)
                    id = line.substr(title.size() + 1);
            return !id.empty();
        });
        return id;
    }

    std::string screen(const std::string& pane) const
    {
        return tmux({"capture-pane", "-p", "-J", "-t", pane}).out;
    }
    // The screen with the lines scrolled off above it, wrapped lines joined.
    std::string history(const std::string& pane) const
    {
        return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", pane}).out;
    }

    bool screen_shows(const std::string& pane, const std::string& text, milliseconds timeout = 20s) const
    {
        return eventually([&] { return history(pane).find(text) != std::string::npos; }, timeout);
    }
    bool screen_matches(const std::string& pane, const std::regex& pattern, milliseconds timeout = 20s) const
    {
        return eventually([&] { return std::regex_search(history(pane), pattern); }, timeout);
    }
    // Whether the last line written in the pane is a call that has begun and not returned:
    // it starts with the call's name and has no result (" = ") yet.
    bool call_pending(const std::string& pane, const std::vector<std::string>& calls, milliseconds timeout = 20s) const
    {
        return eventually(
            [&] {
                std::string last;
                for (const auto& line : lines(screen(pane)))
                    if (line.find_first_not_of(' ') != std::string::npos)
                        last = line;
                return last.find(") = ") == std::string::npos &&
                       std::any_of(calls.begin(), calls.end(),
                                   [&](const std::string& call) { return last.rfind(call + "(", 0) == 0; });
            },
            timeout);
    }
    bool call_pending(const std::string& pane, const std::string& call, milliseconds timeout = 20s) const
    {
        return call_pending(pane, std::vector<std::string>{call}, timeout);
    }
    void keys(const std::string& pane, std::vector<std::string> keys) const
    {
        keys.insert(keys.begin(), {"send-keys", "-t", pane});
        tmux(keys);
    }
    void type(const std::string& pane, const std::string& text) const
    {
        tmux({"send-keys", "-t", pane, "-l", text});
        tmux({"send-keys", "-t", pane, "Enter"});
    }

private:
    std::vector<pid_t> pane_pids() const
    {
        std::vector<pid_t> pids;
        for (const auto& line : lines(tmux({"list-panes", "-a", "-F", "#{pane_pid}"}).out))
            if (const int pid = std::atoi(line.c_str()); pid > 0)
                pids.push_back(pid);
        return pids;
    }

    fs::path socket_dir_;
    std::string name_;
    pid_t server_pid_ = -1;
};

class TourInTmux : public Tour {
protected:
    void SetUp() override
    {
        Tour::SetUp();
        SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
        if (access("/usr/bin/tmux", X_OK) != 0)
            GTEST_SKIP() << "tmux is not installed";
    }
    // The tour run inside the test's tmux: it opens a window there with the two panes.
    // A bash that outlives a Ctrl-C typed for the tour's program runs the tour.
    std::string tour_in_tmux(const std::string& arguments, const std::string& environment = "") const
    {
        return "bash -c \"trap : INT; env " + environment + " SYSWALK_BIN='" + bin_dir() + "' TMPDIR='" +
               dir.string() + "' '" + tour_path() + "' " + arguments + " 2>&1; exec sleep 600\"";
    }
};

TEST_F(TourInTmux, TheWritersLineAppearsInTheReadersPane)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("fifo_writer")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;

    // Each pane is headed by what to type there, and both share one scratch directory.
    EXPECT_TRUE(tmux.screen_shows(writer, "fifo_writer: once the reader is there it asks for a line"));
    EXPECT_TRUE(tmux.screen_shows(reader, "fifo_reader: nothing to type"));
    const std::string directory = tmux.tmux({"display-message", "-p", "-t", writer, "#{pane_current_path}"}).out;
    EXPECT_EQ(directory, tmux.tmux({"display-message", "-p", "-t", reader, "#{pane_current_path}"}).out);
    EXPECT_EQ(fs::path(lines(directory).at(0)).parent_path(), dir);

    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.tmux({"send-keys", "-t", writer, "-l", "a line through myfifo"});
    tmux.tmux({"send-keys", "-t", writer, "Enter"});
    EXPECT_TRUE(tmux.screen_shows(reader, "The text from fifo file is a line through myfifo\n")) << tmux.screen(reader);
}

// Each pane's border names its program and what to type; a program's ending is reported in
// its pane, as the shell saw it ($?), and the tour is on the panes' PATH for its hints.
TEST_F(TourInTmux, PanesNameTheirProgramAndSayHowItEnded)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("fifo_writer")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    EXPECT_EQ(tmux.tmux({"show-options", "-w", "-v", "-t", writer, "pane-border-status"}).out, "top\n");
    const std::string border = lines(tmux.tmux({"show-options", "-w", "-v", "-t", writer, "pane-border-format"}).out).at(0);
    for (const auto& [pane, text] : {std::pair{writer, "fifo_writer: type a line, then Enter"},
             std::pair{reader, "fifo_reader: nothing to type: it prints the line"}}) {
        const std::string shown = tmux.tmux({"display-message", "-p", "-t", pane, border}).out;
        EXPECT_NE(shown.find(text), std::string::npos) << shown;
    }

    // The reader goes; the writer's line then meets no reader: SIGPIPE.
    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.keys(reader, {"C-c"});
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader was ended by signal SIGINT (2)\n")) << tmux.screen(reader);
    tmux.type(writer, "nobody reads this");
    EXPECT_TRUE(tmux.screen_shows(writer, "tour: fifo_writer was ended by signal SIGPIPE (13)\n"))
        << tmux.screen(writer);
    tmux.type(writer, "echo status $?");
    EXPECT_TRUE(tmux.screen_shows(writer, "\nstatus 141\n")) << tmux.screen(writer);
    tmux.type(writer, "command -v tour");
    EXPECT_TRUE(tmux.screen_shows(writer, "\n" + tour_path() + "\n")) << tmux.screen(writer);
    // A program run again by hand is reported too.
    tmux.type(reader, "fifo_mknod");
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_mknod ended with status 0\n")) << tmux.screen(reader);
}

struct StopCase {
    const char* name;
    std::string traced;  // the program under --trace, or none
};

class TourStopsTheTarget : public TourInTmux, public ::testing::WithParamInterface<StopCase> {};

// The sender's command line holds the target's pid; Enter stops the target, which stays a job
// of its pane's shell for fg, traced or not.
TEST_P(TourStopsTheTarget, AndFgContinuesIt)
{
    const StopCase& c = GetParam();
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux(c.traced.empty() ? "stop_target" : "--trace " + c.traced), 80, 24));
    const std::string target = tmux.pane("stop_target");
    const std::string sender = tmux.pane("stop_sender");
    ASSERT_FALSE(target.empty() || sender.empty()) << tmux.tmux({"list-panes", "-a"}).out;

    ASSERT_TRUE(tmux.screen_shows(target, "Putting the process to sleep for 30s")) << tmux.screen(target);
    std::smatch match;
    const std::string screen = tmux.history(target);
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("\nProcess ID: ([0-9]+)"))) << screen;
    const std::string pid_text = match[1].str();
    const pid_t pid = std::stoi(pid_text);
    ASSERT_TRUE(tmux.screen_shows(sender, "stop_sender " + pid_text)) << tmux.screen(sender);
    EXPECT_EQ(process_state(pid), 'S');
    tmux.keys(sender, {"Enter"});
    // Stopped: 'T', or 't' while a tracer holds it.
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'T' || process_state(pid) == 't'; }))
        << process_state(pid);
    EXPECT_TRUE(tmux.screen_shows(target, "tour: stop_target is stopped (SIGSTOP): type fg to continue it"))
        << tmux.screen(target);
    EXPECT_TRUE(tmux.screen_shows(sender, "tour: stop_sender ended with status 0\n")) << tmux.screen(sender);
    if (c.traced == "stop_sender") {
        EXPECT_TRUE(in_order_of(tmux.history(sender), {"kill(" + pid_text + ", SIGSTOP)", "= 0 <",
                                                       "Successfully sent SIGSTOP signal to process (" + pid_text + ")",
                                                       "+++ exited with 0 +++", "tour: stop_sender ended"}));
    }

    tmux.type(target, "fg");
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'S'; })) << process_state(pid);
    if (c.traced == "stop_target") {
        EXPECT_TRUE(tmux.screen_shows(target, "--- SIGCONT {")) << tmux.history(target);
        EXPECT_TRUE(tmux.call_pending(target, "restart_syscall")) << tmux.screen(target);
    }
    tmux.keys(target, {"C-c"});
    EXPECT_TRUE(tmux.screen_shows(target, "tour: stop_target was ended by signal SIGINT (2)\n"))
        << tmux.history(target);
    if (c.traced == "stop_target") {
        EXPECT_TRUE(in_order_of(tmux.history(target), {"--- stopped by SIGSTOP ---", "--- SIGINT {",
                                                       "+++ killed by SIGINT +++", "tour: stop_target was"}));
    }
    tmux.type(target, "echo status $?");
    EXPECT_TRUE(tmux.screen_shows(target, "\nstatus 130\n")) << tmux.screen(target);
}

INSTANTIATE_TEST_SUITE_P(Pair, TourStopsTheTarget,
    ::testing::Values(StopCase{"untraced", ""}, StopCase{"sender_traced", "stop_sender"},
                      StopCase{"target_traced", "stop_target"}),
    case_name);

// The reader's read on the empty FIFO shows while it waits, with none of the loader's calls
// before it; the writer's line completes it, before the line the reader prints.
TEST_F(TourInTmux, PlaysAPairInItsPanesAndChartsIt)
{
    const bool recorded = strace_unusable().empty();  // without strace: played, not charted
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux(std::string("--play --pace 0.2 ") + (recorded ? "--timeline " : "") +
                                        "fifo_reader")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    std::string own;  // the tour's own pane, in the first window
    for (const auto& line : lines(tmux.tmux({"list-panes", "-a", "-F", "#{window_index} #{pane_id}"}).out))
        if (line.rfind("0 ", 0) == 0)
            own = line.substr(2);
    ASSERT_FALSE(own.empty());

    // The tour types each command into its pane, the line into the writer's, and each pane
    // says how its program ended.
    EXPECT_TRUE(tmux.screen_shows(writer, "fifo_writer\nEnter the data\na line through the FIFO\n"))
        << tmux.history(writer);
    EXPECT_TRUE(tmux.screen_shows(reader, "The text from fifo file is a line through the FIFO\n"))
        << tmux.history(reader);
    EXPECT_TRUE(tmux.screen_shows(writer, "tour: fifo_writer ended with status 0\n")) << tmux.history(writer);
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader ended with status 0\n")) << tmux.history(reader);
    EXPECT_TRUE(in_order_of(tmux.history(own), {"tour: starts fifo_writer\n", "tour: starts fifo_reader\n",
                                                "tour: types \"a line through the FIFO\" and Enter for fifo_writer\n"}));
    if (!recorded)
        return;
    // The writer started first: its open waited for the reader's, which released it.
    EXPECT_TRUE(tmux.screen_shows(own, "tour: the chart is saved in ")) << tmux.history(own);
    EXPECT_TRUE(in_order_of(tmux.history(own), {"┏ openat myfifo O_WRONLY", "◀", "├ openat myfifo O_RDONLY",
                                                "Who released whom", "fifo_reader openat ─▶ fifo_writer openat",
                                                "fifo_writer write ─▶ fifo_reader read"}));
}

TEST_F(TourInTmux, ATracedReaderShowsItsReadWhileItWaits)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace fifo_reader"), 80, 24));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    // At 80 columns the two stand one above the other, the traced one the larger.
    const auto height = [&](const std::string& pane) {
        return std::atoi(tmux.tmux({"display-message", "-p", "-t", pane, "#{pane_height}"}).out.c_str());
    };
    EXPECT_EQ(tmux.tmux({"display-message", "-p", "-t", reader, "#{pane_width}"}).out, "80\n");
    EXPECT_GT(height(reader), height(writer));

    ASSERT_TRUE(tmux.call_pending(reader, "read")) << tmux.history(reader);
    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.type(writer, "through myfifo");
    ASSERT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader ended with status 0\n")) << tmux.history(reader);
    const std::string shown = tmux.history(reader);
    EXPECT_TRUE(in_order_of(shown, {"strace -DD ", "openat(AT_FDCWD", "\"myfifo\", O_RDONLY) = 3<", "read(3<",
                                 "myfifo>, \"through myfifo\\0", ") = 80 <",
                                 "The text from fifo file is through myfifo", "+++ exited with 0 +++",
                                 "tour: fifo_reader ended"}));
    EXPECT_EQ(shown.find("libc.so"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("SIGWINCH"), std::string::npos) << shown;
}

// The server's acknowledgement goes out with send, which strace names sendto.
TEST_F(TourInTmux, ATracedServerShowsAcceptWaitingAndTheSendto)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace server"), 80, 24));
    const std::string server = tmux.pane("server");
    const std::string client = tmux.pane("client");
    ASSERT_FALSE(server.empty() || client.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    ASSERT_TRUE(tmux.call_pending(server, std::vector<std::string>{"accept", "accept4"})) << tmux.history(server);
    ASSERT_TRUE(tmux.screen_shows(client, "client")) << tmux.screen(client);
    tmux.keys(client, {"Enter"});
    ASSERT_TRUE(tmux.screen_shows(server, "tour: server ended with status 0\n")) << tmux.history(server);
    EXPECT_TRUE(in_order_of(tmux.history(server), {"socket(AF_UNIX, SOCK_STREAM", "bind(", "listen(", "accept",
                                                   "UNIX-STREAM:[", "->", "read(", "sendto(", "+++ exited with 0 +++"}));
    EXPECT_TRUE(tmux.screen_shows(client, "tour: client ended with status 0\n")) << tmux.screen(client);
}

struct TracedLoneCase {
    const char* name;
    std::string program;
    std::vector<std::string> pending_before_ctrl_c;  // Ctrl-C once each of these calls waits
    std::vector<std::string> in_order;               // what the pane shows, in this order
};

class TourTracesALoneProgram : public TourInTmux, public ::testing::WithParamInterface<TracedLoneCase> {};

// strace writes each call as it happens, among the program's own lines; a Ctrl-C reaches the
// program, never the tracer, so its signal, handler and end all show.
TEST_P(TourTracesALoneProgram, InTheOrderTheCallsHappened)
{
    const TracedLoneCase& c = GetParam();
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace " + c.program), 80, 24));
    const std::string pane = lines(tmux.tmux({"list-panes", "-F", "#{pane_id}"}).out).at(0);
    for (const auto& call : c.pending_before_ctrl_c) {
        ASSERT_TRUE(tmux.call_pending(pane, call)) << call << "\n" << tmux.history(pane);
        tmux.keys(pane, {"C-c"});
        // The call returns (interrupted) before the next one is awaited.
        ASSERT_TRUE(eventually([&] { return !tmux.call_pending(pane, call, 0ms); })) << tmux.history(pane);
    }
    ASSERT_TRUE(tmux.screen_shows(pane, "tour: " + c.program + " ended with status 0\n")) << tmux.history(pane);
    EXPECT_TRUE(in_order_of(tmux.history(pane), c.in_order));
}

INSTANTIATE_TEST_SUITE_P(Programs, TourTracesALoneProgram,
    ::testing::Values(
        TracedLoneCase{"sigaction_int", "sigaction_int", {"clock_nanosleep"},
                       {"rt_sigaction(SIGINT, {sa_handler=0x", "clock_nanosleep(", "ERESTART", "--- SIGINT {",
                        "Caught signal SIGINT", "+++ exited with 0 +++", "tour: sigaction_int ended"}},
        // The ignored first Ctrl-C interrupts the sleep, which goes on (restart_syscall); the
        // second is caught.
        TracedLoneCase{"int_ignore_catch", "int_ignore_catch", {"clock_nanosleep", "clock_nanosleep"},
                       {"rt_sigaction(SIGINT, {sa_handler=SIG_IGN", "clock_nanosleep(", "--- SIGINT {",
                        "restart_syscall(", "SIGINT will now be caught!", "rt_sigaction(SIGINT, {sa_handler=0x",
                        "clock_nanosleep(", "--- SIGINT {", "Signal SIGINT has been caught!",
                        "+++ exited with 0 +++", "tour: int_ignore_catch ended"}},
        TracedLoneCase{"msgq_create", "msgq_create", {},
                       {"msgget(0x", ") = ", "The key of the message queue is", "The message queue id is",
                        "+++ exited with 0 +++", "tour: msgq_create ended"}}),
    case_name);

// Started outside tmux, the tour says what comes, opens its own session at the terminal's
// size once Enter is pressed, with a status line on moving between panes; nothing is resized
// after the programs start, so the trace holds no SIGWINCH.
TEST_F(TourInTmux, ItsOwnSessionSaysHowToMoveAndSendsNoSigwinch)
{
    const fs::path inner_sockets = dir / "inner";
    fs::create_directory(inner_sockets);
    TmuxServer outer(dir);
    TmuxServer inner(inner_sockets, "default");
    ASSERT_TRUE(outer.start(tour_in_tmux("--trace fifo_wait", "-u TMUX TMUX_TMPDIR='" + inner_sockets.string() + "'"),
                            80, 24));
    const std::string terminal = lines(outer.tmux({"list-panes", "-F", "#{pane_id}"}).out).at(0);
    ASSERT_TRUE(outer.screen_shows(terminal, "press Enter to open tmux")) << outer.screen(terminal);
    // Its words wrap at 80 columns onto indented lines; joined again here.
    const std::string words = std::regex_replace(outer.history(terminal), std::regex("\n +"), " ");
    EXPECT_NE(words.find("Move between the panes with Ctrl-b o (or click one); exit in both panes"), std::string::npos)
        << words;
    outer.keys(terminal, {"Enter"});

    // What the learner sees: borders, the status line, the traced call waiting.
    EXPECT_TRUE(outer.screen_shows(terminal, "fifo_wait: nothing to type: it waits 10 s")) << outer.screen(terminal);
    EXPECT_TRUE(outer.screen_shows(terminal, "fifo_feeder: type a line within 10 s")) << outer.screen(terminal);
    EXPECT_TRUE(outer.screen_shows(terminal, "Ctrl-b o: other pane | exit: close pane | Ctrl-b d: detach"))
        << outer.screen(terminal);
    const std::string traced = inner.pane("fifo_wait");
    ASSERT_FALSE(traced.empty()) << inner.tmux({"list-panes", "-a"}).out;
    ASSERT_TRUE(inner.call_pending(traced, "pselect6")) << inner.history(traced);
    // The window is the terminal less the status line, as it was made: attaching resized nothing.
    const int rows = std::atoi(outer.tmux({"display-message", "-p", "-t", terminal, "#{pane_height}"}).out.c_str());
    EXPECT_EQ(inner.tmux({"display-message", "-p", "-t", traced, "#{window_height}"}).out, std::to_string(rows - 1) + "\n");
    EXPECT_EQ(inner.tmux({"show-options", "-v", "mouse"}).out, "on\n");
    // The feeder's line arrives in time.
    const std::string feeder = inner.pane("fifo_feeder");
    ASSERT_TRUE(inner.screen_shows(feeder, "Enter data")) << inner.screen(feeder);
    inner.type(feeder, "in time");
    EXPECT_TRUE(inner.screen_shows(traced, "tour: fifo_wait ended with status 0\n")) << inner.history(traced);
    EXPECT_TRUE(in_order_of(inner.history(traced), {"mknodat(", "openat(", "pselect6(", ") = 1 (in [3", "+++ exited"}));
    EXPECT_EQ(inner.history(traced).find("SIGWINCH"), std::string::npos) << inner.history(traced);
}

// Without a terminal (or without tmux) the tour says what to run in two terminals.
TEST_F(Tour, WithoutATerminalItPrintsTheTwoCommandsAndTheDirectory)
{
    const Result result = tour({"stop_sender"});
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    const fs::path scratch = scratch_of(result.out);
    ASSERT_EQ(scratch.parent_path(), dir) << result.out;
    EXPECT_NE(result.out.find("terminal 1: cd " + scratch.string() + " && PATH=" + bin_dir() + ":$PATH stop_target\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("terminal 2: cd " + scratch.string() + " && PATH=" + bin_dir() +
                              ":$PATH stop_sender PID\n"),
              std::string::npos)
        << result.out;
}

// --- Traced calls -------------------------------------------------------------------------

class TourTraces : public Tour {
protected:
    void SetUp() override
    {
        Tour::SetUp();
        SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
        Options probe;
        probe.args = {"-o", "/dev/null", "/bin/true"};
        if (access("/usr/bin/strace", X_OK) != 0 || harness::run("/usr/bin/strace", probe).exit != exited(0))
            GTEST_SKIP() << "strace is missing or may not trace here";
    }
};

TEST_F(TourTraces, PipelineDup2ShowsTheDupOntoDescriptor1AndTheExecOfLs)
{
    const Result result = tour({"--trace", "pipeline_dup2"});
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    // The program's own output: wc counts the listing of the scratch directory.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n +4 +[0-9]+ +[0-9]+\n"))) << result.out;
    // strace -f -y: a line per call, descriptors with their files; a child's lines carry its pid.
    // (arm64 and riscv64 have no dup2 system call: the C library makes dup3 with flags 0.)
    const std::regex dup2_onto_stdout(
        R"(^(\[pid +[0-9]+\] )?(dup2\([0-9]+<pipe:\[[0-9]+\]>, 1|dup3\([0-9]+<pipe:\[[0-9]+\]>, 1, 0)[ )])");
    // strace lets go of a process as it becomes a utility (the line ends there, its result
    // never shown), at its first try along PATH.
    const std::regex exec_of_ls(R"(execve\("[^"]*/ls", \["ls", "-l"\].*<(detached|unfinished) \.\.\.>$)");
    bool dup2_seen = false, exec_seen = false;
    for (const auto& line : lines(result.err)) {
        dup2_seen = dup2_seen || std::regex_search(line, dup2_onto_stdout);
        exec_seen = exec_seen || std::regex_search(line, exec_of_ls);
        // Only the calls the program is about, and none of ls's or wc's own (ls would
        // close the libraries it loads, such as libselinux).
        EXPECT_EQ(line.find("ENOENT"), std::string::npos) << line;
        EXPECT_EQ(line.find("openat("), std::string::npos) << line;
        EXPECT_EQ(line.find("libselinux"), std::string::npos) << line;
    }
    EXPECT_TRUE(dup2_seen) << result.err;
    EXPECT_TRUE(exec_seen) << result.err;
    EXPECT_NE(result.out.find("PATH starts with "), std::string::npos) << result.out;
}

// --trace SUBSYSTEM traces each of its programs in turn, as SUBSYSTEM runs them.
TEST_F(TourTraces, ASubsystemTracesEachOfItsPrograms)
{
    const Result result = tour({"--trace", "threads"});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(in_order_of(result.out, {"$ strace -DD ", "/three_threads\n", "tour: three_threads ended with status 0",
                                         "$ strace -DD ", "/thread_self\n", "tour: thread_self ended with status 0"}))
        << result.out;
    // Each program starts threads: a clone3 (or, without it, clone) with CLONE_THREAD.
    const std::regex thread_start(R"(clone3?\(.*CLONE_THREAD)");
    std::size_t starts = 0;
    for (const auto& line : lines(result.err))
        starts += std::regex_search(line, thread_start) ? 1u : 0u;
    EXPECT_GE(starts, 4u) << result.err;
}

// --- Missing tools ------------------------------------------------------------------------

struct MissingCase {
    const char* name;
    std::string tool;
    std::vector<std::string> args;
    Exit status;
    std::string says;
};

class TourWithoutATool : public Tour, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(TourWithoutATool, SaysHowToGetIt)
{
    const MissingCase& c = GetParam();
    // A search path holding every command of the usual one but the tool.
    const fs::path commands = dir / "commands";
    fs::create_directory(commands);
    for (const char* where : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(where, ignored))
            if (entry.path().filename() != c.tool)
                fs::create_symlink(entry.path(), commands / entry.path().filename(), ignored);
    }
    Options options = tour_options(c.args);
    options.env.emplace_back("PATH", commands.string());
    const Result result = run(tour_path(), options);
    EXPECT_EQ(result.exit, c.status) << result.out << result.err;
    EXPECT_NE((result.out + result.err).find(c.says), std::string::npos) << result.out << result.err;
}

INSTANTIATE_TEST_SUITE_P(Tools, TourWithoutATool,
    ::testing::Values(
        MissingCase{"strace", "strace", {"--trace", "pipeline_dup"}, exited(3), "install it with: apt-get install strace"},
        MissingCase{"tmux", "tmux", {"fifo_writer"}, exited(0), "tmux is not installed"}),
    case_name);

// --- The manual pages ---------------------------------------------------------------------

// Lints a manual page with mandoc and man where they are installed; false when neither is.
bool lint_manual_page(const std::string& page)
{
    bool linted = false;
    if (access("/usr/bin/mandoc", X_OK) == 0) {
        Options options;
        options.args = {"-T", "lint", "-W", "style", page};
        const Result result = harness::run("/usr/bin/mandoc", options);
        EXPECT_EQ(result.exit, exited(0)) << page << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "") << page;
        linted = true;
    }
    if (access("/usr/bin/man", X_OK) == 0) {
        Options options;
        options.args = {"--warnings", "-l", page};
        options.env = {{"MANWIDTH", "80"}};
        const Result result = harness::run("/usr/bin/man", options);
        EXPECT_EQ(result.exit, exited(0)) << page << result.err;
        EXPECT_EQ(result.err, "") << page;
        EXPECT_NE(result.out.find("syswalk"), std::string::npos) << page;
        linted = true;
    }
    return linted;
}

TEST_F(Tour, ManualPageOfTheSuiteLintsCleanAndDescribesEveryProgram)
{
    const fs::path page = source_dir() / "man" / "syswalk.7";
    if (!lint_manual_page(page.string()))
        GTEST_SKIP() << "neither mandoc nor man is installed";

    // Each program has its synopsis line and a subsection heading that names it.
    const std::string source = read_file(page);
    for (const auto& name : all_programs) {
        EXPECT_NE(source.find("\n.B " + name + "\n"), std::string::npos) << name;
        EXPECT_TRUE(std::regex_search(source, std::regex("\n\\.SS [a-z0-9_, ]*\\b" + name + "\\b"))) << name;
    }
}

TEST_F(Tour, ManualPageOfTheCommandLintsCleanAndDescribesEveryOption)
{
    const fs::path page = source_dir() / "man" / "syswalk.1";
    if (!lint_manual_page(page.string()))
        GTEST_SKIP() << "neither mandoc nor man is installed";

    // Every option the command's usage names is described in the page ("\-\-trace").
    const Result usage = tour({"--help"});
    ASSERT_EQ(usage.exit, exited(0)) << usage.err;
    const std::string source = read_file(page);
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(usage.out.begin(), usage.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 6u) << usage.out;
    for (const auto& name : options)
        EXPECT_NE(source.find(std::regex_replace(name, std::regex("-"), "\\-")), std::string::npos) << name;
}

// --- Installed --------------------------------------------------------------------------

// Everything an installation holds, relative to its prefix.
std::set<std::string> installed_files(const fs::path& prefix)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), prefix).string());
    return files;
}

TEST_F(Tour, InstalledItIsOneCommandWithItsProgramsOffThePath)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const fs::path build = fs::path(bin_dir()).parent_path();
    const fs::path prefix = dir / "prefix";
    Options install;
    install.args = {"cmake", "--install", build.string(), "--prefix", prefix.string()};
    install.in = Io::null;
    const Result installed = run("/usr/bin/env", install, 120s);
    ASSERT_EQ(installed.exit, exited(0)) << installed.out << installed.err;

    // Exactly the command, the programs in a folder of their own, the manual pages and the
    // completion: no generic names such as server or client on PATH.
    std::set<std::string> expected{"bin/syswalk", "share/man/man1/syswalk.1.gz", "share/man/man7/syswalk.7.gz",
                                   "share/bash-completion/completions/syswalk"};
    for (const auto& name : all_programs)
        expected.insert("libexec/syswalk/" + name);
    for (const std::string tool : {"timeline", "ipc_costs", "ipc_costs_nop"})
        if (fs::exists(fs::path(bin_dir()) / tool))
            expected.insert("libexec/syswalk/" + tool);
    EXPECT_EQ(installed_files(prefix), expected);
    const std::string syswalk = (prefix / "bin" / "syswalk").string();
    ASSERT_EQ(access(syswalk.c_str(), X_OK), 0);

    // From anywhere, with nothing telling it where the programs are.
    Options options = tour_options({});
    options.cwd = "/";
    options.env = {{"TMPDIR", dir.string()}, {"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"}};
    options.unset_env.push_back("SYSWALK_BIN");
    Result result = run(syswalk, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    for (const auto& name : all_programs)
        EXPECT_NE(result.out.find("\n  " + name + " "), std::string::npos) << name;
    EXPECT_NE(result.out.find("Run one with: syswalk NAME"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("man 7 syswalk"), std::string::npos) << result.out;

    options.args = {"pipeline_dirs"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("\n$ " + (prefix / "libexec" / "syswalk" / "pipeline_dirs").string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n +2 +[0-9]+ +[0-9]+\n"))) << result.out;

    options.args = {"--version"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_TRUE(std::regex_match(result.out, std::regex("syswalk [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << result.out;
    options.args = {"--help"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out.rfind("usage: syswalk\n", 0), 0u) << result.out;
    options.args = {"no_such_program"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(2));
    EXPECT_EQ(result.err.rfind("syswalk: no program or subsystem named 'no_such_program'", 0), 0u) << result.err;

    // man finds the command's page first under its plain name.
    if (access("/usr/bin/man", X_OK) == 0) {
        Options man;
        man.args = {"-M", (prefix / "share" / "man").string(), "-w", "syswalk"};
        const Result where = harness::run("/usr/bin/man", man);
        EXPECT_EQ(where.exit, exited(0)) << where.err;
        EXPECT_EQ(where.out, (prefix / "share" / "man" / "man1" / "syswalk.1.gz").string() + "\n");
    }
}

// Completion, as bash runs it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
// printed one word a line.
std::vector<std::string> complete(const std::string& command, const std::vector<std::string>& words,
                                  const std::string& cwd)
{
    std::string script = "source " + (source_dir() / "packaging" / "syswalk.bash-completion").string() +
                         "; COMP_WORDS=(" + command;
    for (const auto& word : words)
        script += " '" + word + "'";
    script += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; _syswalk; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    Options options;
    options.args = {"-c", script};
    options.cwd = cwd;
    options.in = Io::null;
    options.env = {{"SYSWALK_BIN", bin_dir()}};
    const Result result = harness::run("/bin/bash", options);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    std::vector<std::string> found;
    for (const auto& line : lines(result.out))
        if (!line.empty())
            found.push_back(line);
    return found;
}

TEST_F(Tour, CompletionOffersOptionsNamesAndDirectoriesAfterClean)
{
    fs::create_directory(dir / "lab_one");
    fs::create_directory(dir / "lab_two");
    const std::string tour = tour_path();
    using Words = std::vector<std::string>;
    EXPECT_EQ(complete(tour, {"fifo_w"}, dir.string()), (Words{"fifo_wait", "fifo_writer"}));
    EXPECT_EQ(complete(tour, {"--trace", "sock"}, dir.string()), (Words{"sockets"}));
    EXPECT_EQ(complete(tour, {"--clean", "lab"}, dir.string()), (Words{"lab_one", "lab_two"}));
    EXPECT_EQ(complete(tour, {"fifo_writer", ""}, dir.string()), Words{});  // its own arguments
    // Every option of the usage, and nothing else.
    const Words options = complete(tour, {"--"}, dir.string());
    const Result usage = harness::run(tour, tour_options({"--help"}));
    for (const auto& option : options)
        EXPECT_NE(usage.out.find(option), std::string::npos) << option;
    for (const std::string option : {"--trace", "--again", "--clean", "--help", "--version"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
}

}  // namespace
