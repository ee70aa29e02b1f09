// Threads: threads print while the main thread ends alone with pthread_exit; a thread waits
// on a condition variable until the main thread signals it, and is joined.
#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <fstream>
#include <regex>

using namespace harness;

namespace {

class Threads : public SuiteTest {};


struct OutputCase {
    const char* name;
    Io out;
};

class ThreeThreadsOutput : public SuiteTest, public ::testing::WithParamInterface<OutputCase> {};

// The main thread prints nothing and does not wait; the lines reach a file or a pipe only
// because the process exits after its last thread, flushing the buffer. Several runs, since
// a process that ended with its main thread would lose lines only now and then.
TEST_P(ThreeThreadsOutput, ExactlyThreeLinesAndStatus0)
{
    const OutputCase& c = GetParam();
    for (int round = 0; round < 20; ++round) {
        Options options;
        options.out = c.out;
        if (c.out == Io::terminal)
            options.in = options.err = Io::terminal;
        if (c.out == Io::file)
            options.out_file = (dir / "output").string();
        const Result result = run("three_threads", options);
        ASSERT_EQ(result.exit, exited(0)) << "round " << round;
        const std::string printed = c.out == Io::file ? read_file(dir / "output") : result.out;
        ASSERT_EQ(printed, "Running in thread\nRunning in thread\nRunning in thread\n") << "round " << round;
        if (c.out != Io::terminal) {
            ASSERT_EQ(result.err, "") << "round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ThreeThreadsOutput,
    ::testing::Values(OutputCase{"terminal", Io::terminal}, OutputCase{"pipe", Io::pipe},
                      OutputCase{"file", Io::file}),
    case_name);

const std::regex handle_line{"Running thread ID is: ([0-9]+)\n"};

long pid_max()
{
    std::ifstream file("/proc/sys/kernel/pid_max");
    long value = 0;
    file >> value;
    return value;
}

// The handle is a number of the threads library, larger than any process or thread id the
// kernel hands out.
TEST_F(Threads, ThreadSelfPrintsOneHandleThatIsNoProcessId)
{
    Options options;
    options.out = Io::file;
    options.out_file = (dir / "output").string();
    Process program = start("thread_self", options);
    ASSERT_EQ(program.wait(), exited(0));
    EXPECT_EQ(program.err(), "");

    const std::string printed = read_file(dir / "output");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(printed, match, handle_line)) << printed;
    const unsigned long handle = std::stoul(match[1]);
    EXPECT_NE(handle, static_cast<unsigned long>(program.pid()));
    EXPECT_GT(handle, static_cast<unsigned long>(pid_max()));
}

// With the C library of this platform, a thread's handle is the address of its descriptor,
// where the kernel also keeps the thread's id: pthread_create hands clone the address of
// that field (child_tid), a few hundred bytes past the handle on every architecture. (Only
// on x86-64 is the handle itself clone's "tls" argument.) So the printed number is the
// handle of the new thread, not of the main thread, and not the kernel's id of the thread
// (what clone returns).
TEST_F(Threads, ThreadSelfPrintsTheHandleOfTheNewThread)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();
    Options options;
    options.args = {"-f", "-e", "trace=clone,clone3", "-o", (dir / "trace").string(), program_path("thread_self")};
    const Result result = run(strace, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(result.out, match, handle_line)) << result.out;
    const unsigned long handle = std::stoul(match[1]);

    // A call may be split over two lines of the trace ("<unfinished ...>", "<... resumed>").
    const std::regex id_field{R"(clone3?\(.*child_tid(?:ptr)?=(0x[0-9a-f]+))"};
    const std::regex thread_id{R"(clone3?[ (].*\) = ([0-9]+)$)"};
    std::vector<unsigned long> id_fields, thread_ids;
    const std::string trace = read_file(dir / "trace");
    for (const std::string& line : lines(trace)) {
        if (std::regex_search(line, match, id_field))
            id_fields.push_back(std::stoul(match[1], nullptr, 16));
        if (std::regex_search(line, match, thread_id))
            thread_ids.push_back(std::stoul(match[1]));
    }
    ASSERT_FALSE(thread_ids.empty()) << trace;
    const bool in_its_descriptor = std::any_of(id_fields.begin(), id_fields.end(), [&](unsigned long field) {
        return field > handle && field - handle < 4096;
    });
    EXPECT_TRUE(in_its_descriptor) << "no thread was created with its id kept just past the handle " << handle << "\n"
                                   << trace;
    EXPECT_EQ(std::find(thread_ids.begin(), thread_ids.end(), handle), thread_ids.end()) << "the handle is a thread id";
}

// --- thread_cond ------------------------------------------------------------------------------

// Whether the lines hold these in this order (other lines may come between them).
bool in_order(const std::vector<std::string>& lines, const std::vector<std::string>& wanted)
{
    auto at = lines.begin();
    for (const auto& line : wanted) {
        at = std::find(at, lines.end(), line);
        if (at == lines.end())
            return false;
        ++at;
    }
    return true;
}

// Both threads print into one buffer, in the order they print. The thread goes on only once
// the main thread has set the condition (and said so, holding the mutex); the join returns
// only after the thread's last line. Whether the thread was already waiting when the main
// thread set the condition is up to the scheduler: its first line may come either side of it.
TEST_F(Threads, ThreadCondGoesOnOnlyOnceTheConditionIsSignalledAndIsJoined)
{
    Options options;
    options.in = Io::null;
    const Result result = run("thread_cond", options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.err, "");
    const auto printed = lines(result.out);
    const std::string waiting = "thread: waiting until the condition holds";
    const std::string set = "main: the condition holds now; signalling the thread";
    const std::string joining = "main: waiting for the thread to end";
    const std::string going_on = "thread: the condition holds; finishing my work";
    const std::string done = "thread: done";
    const std::string joined = "main: joined the thread";
    std::vector<std::string> sorted = printed, expected{waiting, set, joining, going_on, done, joined};
    std::sort(sorted.begin(), sorted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << result.out;
    EXPECT_TRUE(in_order(printed, {set, going_on, done, joined})) << result.out;
    EXPECT_TRUE(in_order(printed, {waiting, going_on})) << result.out;
    EXPECT_TRUE(in_order(printed, {set, joining, joined})) << result.out;
}

// --- hostile start-up ----------------------------------------------------------------------

// A thread program run as a user of its own whose process limit leaves no room for a
// second thread, or with its standard output closed or on a full device. The lines are
// flushed when the last thread has ended, by the exit that ends the process.
struct HostileThreadCase {
    const char* name = "";
    const char* program = "";
    bool threads_refused = false;  // the first pthread_create fails
    Io out = Io::pipe;
    const char* out_file = "";     // for out == Io::file
    int status = 0;
    std::string report{};          // on standard error
};

class ThreadsHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileThreadCase> {};

TEST_P(ThreadsHostileStart, ReportsWhatFailedAndNothingElse)
{
    const HostileThreadCase& c = GetParam();
    Options options;
    options.out = c.out;
    options.out_file = c.out_file;
    Result result;
    if (c.threads_refused) {
        SKIP_UNLESS_ROOT();
        SKIP_UNDER_EMULATOR(emulator_needs_a_thread);
        // The process itself is the one process its user may have.
        options.limits = {{RLIMIT_NPROC, 1}};
        result = run(setpriv, as_user(private_user(), c.program, options));
    } else {
        result = run(c.program, options);
    }
    EXPECT_EQ(result.exit, exited(c.status));
    EXPECT_EQ(result.err, c.report);
    if (c.out == Io::pipe) {
        EXPECT_EQ(result.out, "");
    }
}

const std::string not_created = "Error while creating thread!: Resource temporarily unavailable\n";
const std::string not_written = "Error while writing output!: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(Cases, ThreadsHostileStart,
    ::testing::Values(
        HostileThreadCase{.name = "three_threads_refused", .program = "three_threads", .threads_refused = true,
                          .status = 1, .report = not_created},
        HostileThreadCase{.name = "thread_self_refused", .program = "thread_self", .threads_refused = true,
                          .status = 1, .report = not_created},
        HostileThreadCase{.name = "three_threads_output_full", .program = "three_threads", .out = Io::file,
                          .out_file = "/dev/full", .status = 1, .report = not_written},
        HostileThreadCase{.name = "thread_self_output_full", .program = "thread_self", .out = Io::file,
                          .out_file = "/dev/full", .status = 1, .report = not_written},
        HostileThreadCase{.name = "three_threads_output_closed", .program = "three_threads", .out = Io::closed},
        HostileThreadCase{.name = "thread_self_output_closed", .program = "thread_self", .out = Io::closed},
        HostileThreadCase{.name = "thread_cond_refused", .program = "thread_cond", .threads_refused = true,
                          .status = 1, .report = not_created},
        HostileThreadCase{.name = "thread_cond_output_full", .program = "thread_cond", .out = Io::file,
                          .out_file = "/dev/full", .status = 1, .report = not_written},
        HostileThreadCase{.name = "thread_cond_output_closed", .program = "thread_cond", .out = Io::closed}),
    case_name);

}  // namespace
