// pipeline_dup, pipeline_dup2, pipeline_fcntl (ls -l | wc) and pipeline_dirs
// (ls -l | grep ^d | wc), run with the real utilities.
#include "harness.hpp"
#include "call_forms.hpp"
#include "emulator.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <regex>
#include <unistd.h>

using namespace harness;

namespace {

const std::vector<std::string> two_stage_programs{"pipeline_dup", "pipeline_dup2", "pipeline_fcntl"};
const std::vector<std::string> all_programs{"pipeline_dup", "pipeline_dup2", "pipeline_fcntl", "pipeline_dirs"};

// "dup" for pipeline_dup, and so on: the start of a case's name.
std::string short_name(const std::string& program) { return program.substr(program.find('_') + 1); }

// Whether a process of the group is still alive (zombies waiting to be reaped are over).
bool group_alive(pid_t group)
{
    bool alive = false;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc)) {
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            // Plain calls: a process may end while we read its file.
            const int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd == -1)
                continue;
            std::array<char, 1024> stat{};
            const ssize_t n = read(fd, stat.data(), stat.size() - 1);
            close(fd);
            const char* paren = n > 0 ? std::strrchr(stat.data(), ')') : nullptr;
            char state = '?';
            long pgrp = 0;
            if (paren != nullptr && std::sscanf(paren + 1, " %c %*d %ld", &state, &pgrp) == 2 && pgrp == group &&
                state != 'Z' && state != 'X')
                alive = true;
        }
        closedir(proc);
    }
    return alive;
}

// True once no process of the group is left alive.
bool group_ends(pid_t group, milliseconds timeout = 30s)
{
    return eventually(timeout, [&] { return !group_alive(group); });
}

// The executable a name stands for on the test's own search path.
std::string find_on_path(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string candidate = std::string(rest.substr(0, colon)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return fs::canonical(candidate).string();
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
    }
    return "/usr/bin/" + name;
}

class Pipelines : public SuiteTest {
protected:
    void SetUp() override
    {
        SuiteTest::SetUp();
        work = dir / "work";
        fs::create_directory(work);
    }

    // A directory holding links to the real ls, grep and wc, except the one named.
    std::string tools_without(const std::string& missing)
    {
        const fs::path tools = dir / "tools";
        fs::create_directory(tools);
        for (const std::string name : {"ls", "grep", "wc"})
            if (name != missing)
                fs::create_symlink(find_on_path(name), tools / name);
        return tools.string();
    }

    // What the shell's own pipeline prints in the working directory.
    std::string shell_in_work(const std::string& command)
    {
        Options options;
        options.args = {"-c", command};
        options.cwd = work.string();
        options.in = Io::null;
        return harness::run("/bin/sh", options).out;
    }

    Options in_work() const
    {
        Options options;
        options.cwd = work.string();
        options.in = Io::null;
        return options;
    }

    void touch(const fs::path& path) { std::ofstream(path).put('x'); }

    fs::path work;  // the directory the programs list
};

// --- ls -l | wc --------------------------------------------------------------------------

class TwoStage : public Pipelines, public ::testing::WithParamInterface<std::string> {};

TEST_P(TwoStage, CountsWhatTheShellsOwnPipelineCountsAndEverythingEnds)
{
    // More than a pipe holds (64 KiB), so ls must block until wc has read.
    for (int i = 0; i < 1200; ++i)
        touch(work / ("a_file_with_a_rather_long_name_to_make_the_listing_big_" + std::to_string(i)));
    fs::create_directory(work / "subdirectory");
    touch(work / ".hidden");
    const std::string expected = shell_in_work("ls -l | wc");
    ASSERT_EQ(lines(expected).size(), 1u);

    Process program = start(GetParam(), in_work());
    EXPECT_EQ(program.wait(), exited(0));  // the status of ls
    ASSERT_TRUE(program.wait_out_closed()) << "wc did not end";
    EXPECT_EQ(program.out(), expected);
    EXPECT_EQ(program.err(), "");
    EXPECT_TRUE(group_ends(program.pid())) << "a stage is left waiting";
}

INSTANTIATE_TEST_SUITE_P(Programs, TwoStage, ::testing::ValuesIn(two_stage_programs),
    [](const auto& program) { return short_name(program.param); });

// --- ls -l | grep ^d | wc ------------------------------------------------------------------

struct DirsCase {
    const char* name;
    std::vector<std::string> directories;  // made in the working directory
    std::vector<std::string> files;
    int counted;                           // the lines wc must count
};

class Dirs : public Pipelines, public ::testing::WithParamInterface<DirsCase> {};

TEST_P(Dirs, CountsTheListedSubdirectoriesBeforeTheShellGoesOn)
{
    const DirsCase& c = GetParam();
    for (const auto& name : c.directories)
        fs::create_directory(work / name);
    for (const auto& name : c.files)
        touch(work / name);
    fs::create_directory_symlink("d1", work / "link_to_a_directory");  // listed as "l", not "d"
    const std::string expected = shell_in_work("ls -l | grep ^d | wc");
    ASSERT_EQ(std::stoi(expected), c.counted) << expected;

    // As a shell runs it: the counts come before the shell goes on to its next command,
    // and the status is wc's.
    Options options = in_work();
    options.args = {"-c", "\"$@\"; echo next command, status $?", "sh"};
    const auto command = emulated(program_path("pipeline_dirs"));
    options.args.insert(options.args.end(), command.begin(), command.end());
    Process shell = start("/bin/sh", options);
    EXPECT_EQ(shell.wait(), exited(0));
    ASSERT_TRUE(shell.wait_out_closed());
    EXPECT_EQ(shell.out(), expected + "next command, status 0\n");
    EXPECT_EQ(shell.err(), "");
    EXPECT_TRUE(group_ends(shell.pid())) << "a stage is left waiting";
}

INSTANTIATE_TEST_SUITE_P(Directories, Dirs,
    ::testing::Values(
        DirsCase{"none", {}, {"d1", "file", "dir_named_file"}, 0},
        DirsCase{"only_dot_names", {".git", ".cache"}, {"plain"}, 0},
        DirsCase{"several", {"d1", "d2", "d3", "with blank", ".hidden"}, {"file", "d_file"}, 4}),
    case_name);

// --- the calls each process makes between fork and exec ------------------------------------

struct CallsCase {
    const char* name;
    std::string program;
    // Per stage, the descriptor calls before its exec; {r} {w} stand for the first pipe's ends
    // and {r2} {w2} for the second's.
    std::map<std::string, std::vector<std::string>> stages;
};

class StageCalls : public Pipelines, public ::testing::WithParamInterface<CallsCase> {};

std::string substitute(std::string text, const std::map<std::string, std::string>& values)
{
    for (const auto& [name, value] : values)
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name))
            text.replace(at, name.size(), value);
    return text;
}

TEST_P(StageCalls, EachStageMovesItsPipeEndWithTheProgramsOwnCall)
{
    const CallsCase& c = GetParam();
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();

    const fs::path traces = dir / "traces";
    fs::create_directory(traces);
    Options options = in_work();
    options.args = {"-ff", "-o", (traces / "call").string(),
                    "-e", "trace=?pipe,pipe2,dup,?dup2,dup3,fcntl,?fcntl64,close,execve", program_path(c.program)};
    const Result result = run(strace, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;

    // One file per process. The calls that count are those after the pipes are made (the
    // first process) or after the fork (the children), up to the exec that names the stage.
    const std::regex exec_line(R"re(^execve\("[^"]*", \["([a-z]+)"[^\]]*\].*\) = 0$)re");
    const std::regex pipe_line(R"(^pipe2?\(\[(\d+), (\d+)\].*\) = 0$)");
    const std::regex padding(R"( +=)");
    std::map<std::string, std::vector<std::string>> stages;
    std::vector<std::string> pipe_ends;
    for (const auto& entry : fs::directory_iterator(traces)) {
        std::ifstream file(entry.path());
        std::vector<std::string> calls;
        std::string stage;
        for (std::string line; std::getline(file, line);) {
            line = common_form(std::regex_replace(line, padding, " ="));
            std::smatch match;
            // The exec that starts a utility (the program's own exec names it by its path).
            if (std::regex_match(line, match, exec_line)) {
                stage = match[1];
                break;
            }
            if (std::regex_match(line, match, pipe_line)) {
                pipe_ends.insert(pipe_ends.end(), {match[1], match[2]});
                calls.clear();
            } else if (line.rfind("execve(", 0) != 0 && line.rfind("+++", 0) != 0 && line.rfind("---", 0) != 0) {
                calls.push_back(line);
            }
        }
        if (!stage.empty())
            stages[stage] = calls;
    }
    ASSERT_EQ(pipe_ends.size(), c.program == "pipeline_dirs" ? 4u : 2u);
    std::map<std::string, std::string> ends{{"{r}", pipe_ends[0]}, {"{w}", pipe_ends[1]}};
    if (pipe_ends.size() == 4)
        ends.insert({{"{r2}", pipe_ends[2]}, {"{w2}", pipe_ends[3]}});
    std::map<std::string, std::vector<std::string>> expected;
    for (const auto& [stage, calls] : c.stages)
        for (const auto& call : calls)
            expected[stage].push_back(substitute(call, ends));
    EXPECT_EQ(stages, expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, StageCalls,
    ::testing::Values(
        CallsCase{"dup", "pipeline_dup",
                  {{"ls", {"close(1) = 0", "dup({w}) = 1", "close({r}) = 0"}},
                   {"wc", {"close(0) = 0", "dup({r}) = 0", "close({w}) = 0"}}}},
        CallsCase{"dup2", "pipeline_dup2",
                  {{"ls", {"close(1) = 0", "dup2({w}, 1) = 1", "close({r}) = 0"}},
                   {"wc", {"close(0) = 0", "dup2({r}, 0) = 0", "close({w}) = 0"}}}},
        CallsCase{"fcntl", "pipeline_fcntl",
                  {{"ls", {"close(1) = 0", "fcntl({w}, F_DUPFD, 1) = 1", "close({r}) = 0"}},
                   {"wc", {"close(0) = 0", "fcntl({r}, F_DUPFD, 0) = 0", "close({w}) = 0"}}}},
        CallsCase{"dirs", "pipeline_dirs",
                  {{"ls", {"dup2({w}, 1) = 1", "close({r}) = 0", "close({r2}) = 0", "close({w2}) = 0"}},
                   {"grep", {"dup2({w2}, 1) = 1", "dup2({r}, 0) = 0", "close({w}) = 0", "close({r2}) = 0"}},
                   {"wc", {"dup2({r2}, 0) = 0", "close({r}) = 0", "close({w}) = 0", "close({w2}) = 0"}}}}),
    case_name);

// --- failures --------------------------------------------------------------------------

struct MissingCase {
    std::string name;
    std::string program;
    std::string missing;   // the utility the search path lacks
    bool counts_zero;      // wc still runs and counts nothing; otherwise nothing is printed
    int status;            // of the process started; -1: that of ls, which ends by itself or by SIGPIPE
};

class MissingUtility : public Pipelines, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingUtility, TheStageReportsItAndTheOthersSeeEndOfInput)
{
    const MissingCase& c = GetParam();
    fs::create_directory(work / "subdirectory");
    touch(work / "file");
    const std::string zero_counts = shell_in_work("wc </dev/null");
    Options options = in_work();
    options.env = {{"PATH", tools_without(c.missing)}};

    Process program = start(c.program, options);
    const Exit exit = program.wait();
    if (c.status >= 0)
        EXPECT_EQ(exit, exited(c.status));
    else  // ls ends normally, or by SIGPIPE when wc's stage has gone before ls writes
        EXPECT_TRUE(exit == exited(0) || exit == killed_by(SIGPIPE)) << describe(exit);
    EXPECT_TRUE(program.wait_out_closed());
    EXPECT_TRUE(group_ends(program.pid())) << "a stage is left waiting";
    EXPECT_EQ(program.out(), c.counts_zero ? zero_counts : "");
    EXPECT_EQ(program.err(), "Error while executing " + c.missing + "!: No such file or directory\n");
}

std::vector<MissingCase> missing_cases()
{
    std::vector<MissingCase> cases;
    for (const auto& program : two_stage_programs) {
        cases.push_back({short_name(program) + "_no_ls", program, "ls", true, 127});
        cases.push_back({short_name(program) + "_no_wc", program, "wc", false, -1});
    }
    cases.push_back({"dirs_no_ls", "pipeline_dirs", "ls", true, 0});
    cases.push_back({"dirs_no_grep", "pipeline_dirs", "grep", true, 0});
    cases.push_back({"dirs_no_wc", "pipeline_dirs", "wc", false, 127});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Utilities, MissingUtility, ::testing::ValuesIn(missing_cases()), case_name);

struct ClosedCase {
    std::string name;
    std::string program;
    Io in, out;
};

class ClosedStandardDescriptor : public Pipelines, public ::testing::WithParamInterface<ClosedCase> {};

// A closed standard descriptor would otherwise be handed out by pipe and the pipeline would
// lose its shape: a stage would read or write the wrong end, or a closed descriptor.
TEST_P(ClosedStandardDescriptor, ThePipelineKeepsItsShape)
{
    const ClosedCase& c = GetParam();
    fs::create_directory(work / "subdirectory");
    touch(work / "file");
    Options options = in_work();
    options.in = c.in;
    options.out = c.out;

    Process program = start(c.program, options);
    EXPECT_EQ(program.wait(), exited(0));
    EXPECT_TRUE(group_ends(program.pid())) << "a stage is left waiting";
    EXPECT_EQ(program.err(), "");
    if (c.out == Io::pipe) {
        const std::string pipeline = c.program == "pipeline_dirs" ? "ls -l | grep ^d | wc" : "ls -l | wc";
        EXPECT_EQ(program.out(), shell_in_work(pipeline));
    }
}

std::vector<ClosedCase> closed_cases()
{
    std::vector<ClosedCase> cases;
    for (const auto& program : all_programs) {
        cases.push_back({short_name(program) + "_stdin", program, Io::closed, Io::pipe});
        cases.push_back({short_name(program) + "_stdout", program, Io::null, Io::closed});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor, ::testing::ValuesIn(closed_cases()), case_name);

struct LimitCase {
    const char* name;
    std::string program;
    rlim_t limit;
};

class FailedPipe : public Pipelines, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FailedPipe, IsReportedBeforeAnyFork)
{
    const LimitCase& c = GetParam();
    Options options = in_work();
    // Open descriptors 0 to 2, and the loader needs one more while it starts the program:
    // a limit of 4 leaves no room for the first pipe, 6 none for the second.
    options.limits = {{RLIMIT_NOFILE, c.limit}};
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while creating pipe!: Too many open files\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedPipe,
    ::testing::Values(
        LimitCase{"dup", "pipeline_dup", 4},
        LimitCase{"dup2", "pipeline_dup2", 4},
        LimitCase{"fcntl", "pipeline_fcntl", 4},
        LimitCase{"dirs_first", "pipeline_dirs", 4},
        LimitCase{"dirs_second", "pipeline_dirs", 6}),
    case_name);

class FailedFork : public Pipelines, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FailedFork, IsReportedWithStatusOne)
{
    const LimitCase& c = GetParam();
    SKIP_UNLESS_ROOT();
    SKIP_UNDER_EMULATOR(emulator_needs_a_thread);
    // Unprivileged, with a limit on the user's processes: 1 refuses the first fork, 2 the
    // second. An ls started before the refusal writes into a pipe whose reader has gone and
    // ends by SIGPIPE without a word; it lists a directory the user may read. The user is
    // one of our own, so the processes of tests running beside us do not count against it.
    Options options;
    options.cwd = "/";
    options.in = Io::null;
    options.limits = {{RLIMIT_NPROC, c.limit}};
    Process program = start(setpriv, as_user(private_user(), c.program, options));
    EXPECT_EQ(program.wait(), exited(1));
    EXPECT_TRUE(group_ends(program.pid())) << "a stage is left waiting";
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "Error while creating child process!: Resource temporarily unavailable\n");
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedFork,
    ::testing::Values(
        LimitCase{"dup", "pipeline_dup", 1},
        LimitCase{"dup2", "pipeline_dup2", 1},
        LimitCase{"fcntl", "pipeline_fcntl", 1},
        LimitCase{"dirs_first", "pipeline_dirs", 1},
        LimitCase{"dirs_second", "pipeline_dirs", 2}),
    case_name);

}  // namespace
