// The shared conventions, driven through a probe program linked with them.
#include "harness.hpp"

#include <sys/ipc.h>

using namespace harness;

namespace {

class Conventions : public SuiteTest {};

struct LineCase {
    const char* name;
    std::string input;       // what standard input holds
    std::string text;        // what console line input must take
    int next;                // the first character left unread, -1 for end of input
};

class ConventionsLineInput : public SuiteTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ConventionsLineInput, TakesAtMost79CharactersAndLeavesTheRestUnread)
{
    const LineCase& c = GetParam();
    Options options;
    options.args = {"line"};
    options.input = c.input;

    const Result result = run(probe_path("conventions_probe"), options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, "[" + c.text + "]\n" + std::to_string(c.next) + "\nread\n");
}

const std::string s79(79, 'a');
const std::string s200 = std::string(79, 'b') + std::string(121, 'c');

INSTANTIATE_TEST_SUITE_P(Lines, ConventionsLineInput,
    ::testing::Values(
        LineCase{"plain", "hello world\nnext\n", "hello world", '\n'},
        LineCase{"blanks_kept", "  lead and trail \t \n", "  lead and trail \t ", '\n'},
        LineCase{"exactly_79", s79 + "\n", s79, '\n'},
        LineCase{"exactly_80", s79 + "d\n", s79, 'd'},
        LineCase{"long_200", s200 + "\n", std::string(79, 'b'), 'c'},
        LineCase{"empty_line", "\nmore\n", "", '\n'},
        LineCase{"end_of_input", "", "", -1},
        LineCase{"last_line_without_newline", "tail", "tail", -1}),
    case_name);

// Standard input that cannot be read is not the end of input: the empty text then comes
// with "error", so that a program never sends it as if it had been typed.
TEST_F(Conventions, LineInputTellsAReadErrorFromTheEndOfInput)
{
    Options directory;
    directory.args = {"line"};
    directory.in = Io::file;
    directory.in_file = dir.string();  // read() gives EISDIR

    Options nothing_yet;  // a non-blocking pipe with nothing in it gives EAGAIN
    nothing_yet.args = {"line"};
    nothing_yet.nonblocking_in = true;

    for (const Options& options : {directory, nothing_yet}) {
        const Result result = run(probe_path("conventions_probe"), options);
        EXPECT_EQ(result.exit, exited(0));
        EXPECT_EQ(result.out, "[]\n-1\nerror\n");
    }
}

TEST_F(Conventions, ReceivedBlockIsZeroFilledBeforeTheRead)
{
    Options options;
    options.args = {"receive"};
    options.input = "abc";  // three bytes, no NUL: nothing of the old contents may show
    const Result result = run(probe_path("conventions_probe"), options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, "[abc]\n");
}

TEST_F(Conventions, PrintedTextStopsAtTheEndOfABlockWithoutNul)
{
    Options options;
    options.args = {"unbounded"};
    const Result result = run(probe_path("conventions_probe"), options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, std::string(80, 'x') + "|\n");
}

TEST_F(Conventions, KeyIsFormedFromTheWorkingDirectory)
{
    const fs::path other = dir / "other";
    fs::create_directory(other);
    for (int id : {1, 97, 101, 103, 110}) {
        Options here;
        here.args = {"key", std::to_string(id)};
        EXPECT_EQ(run(probe_path("conventions_probe"), here).out, std::to_string(key(id)) + "\n") << id;

        Options there = here;
        there.cwd = other.string();
        const Result elsewhere = run(probe_path("conventions_probe"), there);
        EXPECT_EQ(elsewhere.out, std::to_string(ftok(other.c_str(), id)) + "\n") << id;
        EXPECT_NE(elsewhere.out, std::to_string(key(id)) + "\n") << id;
    }
}

}  // namespace
