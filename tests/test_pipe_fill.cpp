// pipe_fill: a pipe filled to its capacity, a write that waits for room, and the slow reader
// whose read makes that room.
#include "harness.hpp"
#include "emulator.hpp"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace harness;

namespace {

class PipeFill : public SuiteTest {};

// The capacity of a new pipe here, as the program asks for it.
int pipe_capacity()
{
    std::array<int, 2> ends{};
    if (pipe(ends.data()) == -1)
        return -1;
    const int capacity = fcntl(ends[1], F_GETPIPE_SZ);
    close(ends[0]);
    close(ends[1]);
    return capacity;
}

// What it prints through a pipe: each process's buffer as it goes out, the parent's first
// lines before the fork and before its write, the child's at its end, the parent's last line
// at its own end, after the child's.
std::string printed(int capacity)
{
    const std::string bytes = std::to_string(capacity);
    return "parent: the pipe holds " + bytes + " bytes\n" + "parent: " + bytes +
           " bytes went in, then the full pipe refused more: Resource temporarily unavailable\n" +
           "parent: writing 4096 bytes more: the write waits for room\n" + "child: read " +
           std::to_string(capacity + 4096) + " bytes, then end of file\n" +
           "parent: the child's read made room: 4096 more bytes went in\n";
}

// Filled to the capacity F_GETPIPE_SZ gives, the pipe refuses more without waiting; every byte
// written arrives at the child, which reads to the end of file.
TEST_F(PipeFill, FillsThePipeToItsCapacityAndTheChildReadsEveryByte)
{
    const int capacity = pipe_capacity();
    ASSERT_GT(capacity, 0);
    const Result result = run("pipe_fill");
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.out, printed(capacity));
    EXPECT_EQ(result.err, "");
}

// With the reader held stopped before its first read, the writer stays asleep in its write
// into the full pipe; continued, the reader makes room and both end.
TEST_F(PipeFill, TheWriteWaitsUntilTheReaderReads)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    const int capacity = pipe_capacity();
    Process program = start("pipe_fill");
    // The child sleeps a second before it reads: it is stopped well within that.
    pid_t reader = 0;
    ASSERT_TRUE(eventually(30s, [&] {
        const auto children = children_of(program.pid());
        reader = children.empty() ? 0 : children.front();
        return reader != 0;
    }));
    ASSERT_EQ(kill(reader, SIGSTOP), 0);
    // Asleep in write on descriptor 4, the pipe's write end (3 is its read end).
    const auto writes_into_the_pipe = [&] {
        const auto call = blocked_call(program.pid());
        return call && call->number == SYS_write && call->first_argument == 4 && process_state(program.pid()) == 'S';
    };
    ASSERT_TRUE(eventually(30s, writes_into_the_pipe)) << "the write did not wait";
    program.settle(200ms);
    EXPECT_TRUE(writes_into_the_pipe());

    ASSERT_EQ(kill(reader, SIGCONT), 0);
    EXPECT_EQ(program.wait(), exited(0));
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), printed(capacity));
    EXPECT_EQ(program.err(), "");
}

// --- hostile start-up ----------------------------------------------------------------------

// Started as a careless parent can leave it: SIGCHLD ignored (which would have the kernel reap
// the child, so that waitpid finds none) or blocked, standard output closed or on a full device.
struct HostileFillCase {
    const char* name = "";
    std::vector<int> ignored{}, blocked{};
    Io out = Io::pipe;
    const char* out_file = "";
    int status = 0;
    std::string report{};
};

class PipeFillHostileStart : public PipeFill, public ::testing::WithParamInterface<HostileFillCase> {};

TEST_P(PipeFillHostileStart, StillFillsWaitsAndCollectsTheChild)
{
    const HostileFillCase& c = GetParam();
    Options options;
    options.in = Io::closed;
    options.ignored_signals = c.ignored;
    options.blocked_signals = c.blocked;
    options.out = c.out;
    options.out_file = c.out_file;
    const Result result = run("pipe_fill", options);
    EXPECT_EQ(result.exit, exited(c.status));
    EXPECT_EQ(result.err, c.report);
    if (c.out == Io::pipe) {
        EXPECT_EQ(result.out, printed(pipe_capacity()));
    }
}

const std::string not_written = "Error while writing output!: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(Cases, PipeFillHostileStart,
    ::testing::Values(HostileFillCase{.name = "sigchld_ignored", .ignored = {SIGCHLD}},
                      HostileFillCase{.name = "sigchld_blocked", .blocked = {SIGCHLD}},
                      HostileFillCase{.name = "output_closed", .out = Io::closed},
                      // Parent and child each lose their lines and say so; the child's status
                      // 1 is the parent's too.
                      HostileFillCase{.name = "output_full", .out = Io::file, .out_file = "/dev/full", .status = 1,
                                      .report = not_written + not_written}),
    case_name);

}  // namespace
