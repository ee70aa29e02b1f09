// pipe_to_child: a typed line travels from the parent to its child through a pipe.
#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace harness;

namespace {

class PipeToChild : public SuiteTest {};

const std::vector<std::string> parent_lines{
    "you are in the parent process",
    "enter data that you want to send to child process using pipe",
    "out of parent process",
};

std::vector<std::string> child_lines(const std::string& text)
{
    return {"you are in the child process", "the data received from the parent is ", text,
            "out of the child process"};
}

// Splits an interleaving of the parent's and the child's lines back into the two.
std::pair<std::vector<std::string>, std::vector<std::string>> split(const std::vector<std::string>& all)
{
    std::vector<std::string> parent, child;
    for (const auto& line : all) {
        const bool from_parent = std::find(parent_lines.begin(), parent_lines.end(), line) != parent_lines.end();
        (from_parent ? parent : child).push_back(line);
    }
    return {parent, child};
}

struct LineCase {
    const char* name;
    std::string typed;
    std::string received;
};

class PipeToChildOnTerminal : public SuiteTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PipeToChildOnTerminal, PromptsThenTheChildPrintsTheLine)
{
    const LineCase& c = GetParam();
    Options options;
    options.in = options.out = options.err = Io::terminal;
    options.echo = false;  // the screen then holds only what the two processes print
    Process program = start("pipe_to_child", options);

    // Both opening pairs come without waiting for the user; the parent then waits for input.
    ASSERT_TRUE(program.wait_for_out("enter data that you want to send to child process using pipe\n"));
    ASSERT_TRUE(program.wait_for_out("the data received from the parent is \n"));
    program.settle(200ms);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.out().find("out of"), std::string::npos);

    program.type_line(c.typed);
    EXPECT_EQ(program.wait(), exited(0));
    ASSERT_TRUE(program.wait_out_closed()) << "the child did not end by itself";
    const auto [parent, child] = split(lines(program.out()));
    EXPECT_EQ(parent, parent_lines);
    EXPECT_EQ(child, child_lines(c.received));
}

INSTANTIATE_TEST_SUITE_P(Lines, PipeToChildOnTerminal,
    ::testing::Values(
        LineCase{"word", "hello", "hello"},
        LineCase{"blanks", "  two  words\tand blanks  ", "  two  words\tand blanks  "},
        LineCase{"exactly_79", std::string(79, 'q'), std::string(79, 'q')},
        LineCase{"over_long_cut_to_79", std::string(79, 'r') + std::string(40, 's'), std::string(79, 'r')},
        LineCase{"empty_line", "", ""}),
    case_name);

// Redirected, each process's lines reach the file together when that process ends.
TEST_F(PipeToChild, RedirectedEachProcessLinesStandTogether)
{
    Options options;
    options.out = Io::file;
    options.out_file = (dir / "output").string();
    Process program = start("pipe_to_child", options);
    program.type_line("through the pipe");
    EXPECT_EQ(program.wait(), exited(0));

    // The child may end after the parent: wait, bounded, for its lines to reach the file.
    std::vector<std::string> written;
    eventually(30s, [&] {
        written = lines(read_file(options.out_file));
        return written.size() >= 7;
    });
    ASSERT_EQ(written.size(), 7u);
    const std::vector<std::string> first(written.begin(), written.begin() + 3);
    const std::vector<std::string> last(written.begin() + 3, written.end());
    const std::vector<std::string> first4(written.begin(), written.begin() + 4);
    const std::vector<std::string> last3(written.begin() + 4, written.end());
    const auto child = child_lines("through the pipe");
    EXPECT_TRUE((first == parent_lines && last == child) || (first4 == child && last3 == parent_lines))
        << testing::PrintToString(written);
}

TEST_F(PipeToChild, FailedPipeIsReportedBeforeAnyFork)
{
    Options options;
    // The standard three and one more, which the loader needs while it starts the program:
    // no room for the two ends of a pipe.
    options.limits = {{RLIMIT_NOFILE, 4}};
    const Result result = run("pipe_to_child", options);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while creating pipe!: Too many open files\n");
}

TEST_F(PipeToChild, FailedForkIsReportedBeforeAnyPrompt)
{
    SKIP_UNLESS_ROOT();
    SKIP_UNDER_EMULATOR(emulator_needs_a_thread);
    // Unprivileged, with a limit of one process for the user: the fork is refused.
    Options options;
    options.limits = {{RLIMIT_NPROC, 1}};
    const Result result = run(setpriv, as_user(private_user(), "pipe_to_child", options));
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while creating child process!: Resource temporarily unavailable\n");
}

TEST_F(PipeToChild, ChildEndsByItselfWhenTheParentIsKilledBeforeWriting)
{
    // qemu-user refuses PR_SET_CHILD_SUBREAPER to the test run through it, so the orphan
    // would not come to the test to be waited for.
    SKIP_UNDER_EMULATOR("the test cannot adopt the orphaned child there");
    Options options;
    options.out = options.err = Io::terminal;
    Process program = start("pipe_to_child", options);
    ASSERT_TRUE(program.wait_for_out("enter data that you want to send to child process using pipe\n"));
    ASSERT_TRUE(program.wait_for_out("the data received from the parent is \n"));

    const std::vector<pid_t> children = children_of(program.pid());
    ASSERT_EQ(children.size(), 1u) << "no child process found";
    const pid_t child = children.front();

    program.signal(SIGKILL);
    EXPECT_EQ(program.wait(30s), killed_by(SIGKILL));
    // The orphaned child comes to the test process, which can see how it ends.
    int status = -1;
    eventually(30s, [&] { return waitpid(child, &status, WNOHANG) != 0; });
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(program.wait_out_closed(30s));
    const auto [parent, child_output] = split(lines(program.out()));
    EXPECT_EQ(parent, std::vector<std::string>(parent_lines.begin(), parent_lines.begin() + 2));
    EXPECT_EQ(child_output, child_lines(""));
}

// --- Hostile start-up state -------------------------------------------------------------

enum class Start { stdin_closed, stdin_directory, stdin_nonblocking, stdout_full };

struct HostileCase {
    const char* name;
    Start start;
    Exit exit;
    std::string err;
    std::ptrdiff_t parent_lines_shown;  // how many of the parent's lines come, in order
};

class PipeToChildHostileStart : public PipeToChild, public ::testing::WithParamInterface<HostileCase> {};

// Closed, standard input would be the pipe's read end, and the parent would wait for ever
// for its own line. Unreadable, it must not be taken for an empty line. The child meets end
// of file in both cases and ends by itself, printing the empty text.
TEST_P(PipeToChildHostileStart, NeverHangsAndReportsWhatWasLost)
{
    const HostileCase& c = GetParam();
    Options options;
    switch (c.start) {
    case Start::stdin_closed: options.in = Io::closed; break;
    case Start::stdin_directory:
        options.in = Io::file;
        options.in_file = dir.string();
        break;
    case Start::stdin_nonblocking: options.nonblocking_in = true; break;  // a pipe, never written
    case Start::stdout_full:
        options.out = Io::file;
        options.out_file = "/dev/full";
        options.input = "a line that arrives\n";
        break;
    }
    Process program = start("pipe_to_child", options);
    EXPECT_EQ(program.wait(30s), c.exit);
    if (c.start == Start::stdout_full) {
        // Parent and child each end by returning from main, and each has lost its lines.
        program.wait_for_err(c.err + c.err, 30s);
        EXPECT_EQ(program.err(), c.err + c.err);
        return;
    }
    ASSERT_TRUE(program.wait_out_closed(30s)) << "the child did not end by itself";
    EXPECT_EQ(program.err(), c.err);
    const auto [parent, child] = split(lines(program.out()));
    EXPECT_EQ(parent, std::vector<std::string>(parent_lines.begin(), parent_lines.begin() + c.parent_lines_shown));
    EXPECT_EQ(child, child_lines(""));
}

const std::string reading_error = "Error while reading input!: ";

INSTANTIATE_TEST_SUITE_P(Starts, PipeToChildHostileStart,
    ::testing::Values(
        HostileCase{"stdin_closed", Start::stdin_closed, exited(0), "", 3},
        HostileCase{"stdin_directory", Start::stdin_directory, exited(1), reading_error + "Is a directory\n", 2},
        HostileCase{"stdin_nonblocking", Start::stdin_nonblocking, exited(1),
                    reading_error + "Resource temporarily unavailable\n", 2},
        HostileCase{"stdout_full", Start::stdout_full, exited(1),
                    "Error while writing output!: No space left on device\n", 0}),
    case_name);

}  // namespace
