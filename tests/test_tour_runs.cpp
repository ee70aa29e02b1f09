// tour: lone programs in the tour's own terminal, traced calls, the build in a source tree,
// missing tools, and where the tour refuses to make its scratch directory.
#include "tour_fixture.hpp"

#include <thread>

namespace {

using namespace tour_test;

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
    fs::copy(source_dir() / "tour.d", tree / "tour.d", fs::copy_options::recursive);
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
        SKIP_UNLESS_STRACE();
    }
};

TEST_F(TourTraces, PipelineDup2ShowsTheDupOntoDescriptor1AndTheExecOfLs)
{
    const Result result = tour({"--trace", "pipeline_dup2"});
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    // The program's own output: wc counts the listing of the scratch directory.
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n +4 +[0-9]+ +[0-9]+\n"))) << result.out;
    // strace -f -y: a line per call, descriptors with their files; every line carries the
    // process id of who made the call, also once only one process is left, so that no
    // child's call reads as the parent's. (arm64 and riscv64 have no dup2 system call: the
    // C library makes dup3 with flags 0.)
    const std::regex dup2_onto_stdout(
        R"(^[0-9]+ +(dup2\([0-9]+<pipe:\[[0-9]+\]>, 1|dup3\([0-9]+<pipe:\[[0-9]+\]>, 1, 0)[ )])");
    const std::regex who(R"(^[0-9]+ +([a-z_0-9]+\(|<\.\.\. |\+\+\+ |--- ))");
    // strace lets go of a process as it becomes a utility (the line ends there, its result
    // never shown), at its first try along PATH.
    const std::regex exec_of_ls(R"(execve\("[^"]*/ls", \["ls", "-l"\].*<(detached|unfinished) \.\.\.>$)");
    bool dup2_seen = false, exec_seen = false;
    for (const auto& line : lines(result.err)) {
        dup2_seen = dup2_seen || std::regex_search(line, dup2_onto_stdout);
        exec_seen = exec_seen || std::regex_search(line, exec_of_ls);
        EXPECT_TRUE(std::regex_search(line, who)) << "whose call is it? " << line;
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
    // Each line says whose call it is, and the end shows: threads end with exit, the last
    // one ends the process with exit_group (which thread is last varies from run to run).
    const std::regex exit_group(R"((^|\n)[0-9]+ +exit_group\(0\))");
    EXPECT_TRUE(std::regex_search(result.err, exit_group)) << result.err;
    EXPECT_TRUE(std::regex_search(result.err, std::regex(R"((^|\n)[0-9]+ +exit\(0)"))) << result.err;
}


// --- A TMPDIR the tour cannot use ------------------------------------------------------------

struct TmpdirCase {
    const char* name;
    std::string tmpdir;  // under the test's directory unless absolute; "relative" as is
    std::string says;
};

class TourWithAnUnusableTmpdir : public Tour, public ::testing::WithParamInterface<TmpdirCase> {};

// The tour stops with status 1 and says why: it runs nothing in the current directory and
// leaves nothing there (a FIFO made there would be the learner's to find).
TEST_P(TourWithAnUnusableTmpdir, StopsAndLeavesNothing)
{
    const TmpdirCase& c = GetParam();
    std::ofstream(dir / "a_file") << "not a folder\n";
    const fs::path here = dir / "here";
    fs::create_directory(here);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"fifo_mknod"}, std::vector<std::string>{"--play", "--pace", "0", "fifo_mknod"}}) {
        Options options = tour_options(args);
        options.cwd = here.string();
        for (auto& [name, value] : options.env)
            if (name == "TMPDIR")
                value = c.tmpdir == "relative" ? c.tmpdir : (dir / c.tmpdir).string();
        const Result result = run(tour_path(), options);
        EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("scratch directory"), std::string::npos) << result.out;
        EXPECT_TRUE(fs::is_empty(here));
    }
    EXPECT_FALSE(fs::exists("/.tour"));
}

INSTANTIATE_TEST_SUITE_P(Folders, TourWithAnUnusableTmpdir,
    ::testing::Values(TmpdirCase{"missing", "nonexistent", "is not a folder the tour can write in"},
                      TmpdirCase{"a_regular_file", "a_file", "is not a folder the tour can write in"},
                      TmpdirCase{"relative", "relative", "is not an absolute path"}),
    case_name);

// The hint for --clean is pasted into a shell: a TMPDIR with shell syntax in its name stays a
// name there, and the pasted line removes what the program left.
TEST_F(Tour, TheCleanHintIsSafeToPaste)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const fs::path odd = dir / "a $(touch pwned) `touch pwned2` 'q\" b";
    fs::create_directory(odd);
    Options options = tour_options({"fifo_mknod"});
    for (auto& [name, value] : options.env)
        if (name == "TMPDIR")
            value = odd.string();
    const Result result = run(tour_path(), options);
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.out, match, std::regex("remove them with: ([^\n]+)\n"))) << result.out;
    fs::path scratch;
    for (const auto& entry : fs::directory_iterator(odd))
        if (entry.path().filename().string().rfind("syswalk-fifo_mknod.", 0) == 0)
            scratch = entry.path();
    ASSERT_TRUE(is_named_pipe(scratch / "myfifo_by_mknod_systemCall")) << result.out;

    Options pasted;
    pasted.args = {"-c", match[1].str()};
    pasted.env = {{"SYSWALK_BIN", bin_dir()}, {"TMPDIR", odd.string()}};
    pasted.in = Io::null;
    const Result cleaned = run("/bin/bash", pasted);
    EXPECT_EQ(cleaned.exit, exited(0)) << cleaned.out << cleaned.err;
    EXPECT_NE(cleaned.out.find("removed FIFO myfifo_by_mknod_systemCall"), std::string::npos) << cleaned.out;
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / "myfifo_by_mknod_systemCall")));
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

}  // namespace
