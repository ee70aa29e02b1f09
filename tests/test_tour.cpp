// tour: the list of programs, lone runs, partners side by side in tmux, traced calls,
// clean-up, the manual page and the installed tour.
#include "harness.hpp"
#include "emulator.hpp"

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

fs::path source_dir() { return SYSWALK_SOURCE_DIR; }
std::string tour_path() { return (source_dir() / "tour").string(); }
// The programs under test: build/default/bin, or build/sanitize/bin in the sanitizer build.
std::string bin_dir() { return fs::path(program_path("pipe_to_child")).parent_path().string(); }

bool is_named_pipe(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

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

    // Program lines: "  TOUR NAME   what it shows (with PARTNER)".
    std::map<std::string, std::string> listed;
    const std::string prefix = "  " + tour_path() + " ";
    bool in_subsystem = false;  // past the lines on how to use the tour
    for (const auto& line : lines(result.out)) {
        in_subsystem = in_subsystem || line.empty();
        if (!in_subsystem || line.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = line.substr(prefix.size());
        const std::string name = rest.substr(0, rest.find(' '));
        EXPECT_TRUE(listed.emplace(name, rest).second) << name << " is listed twice";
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
    // Nothing was started: no scratch directory was made.
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Names, TourRefuses,
    ::testing::Values(
        WrongCase{"unknown_program", {"no_such_program"}, "no program or subsystem named 'no_such_program'"},
        WrongCase{"unknown_option", {"--bogus"}, "unknown option '--bogus'"},
        WrongCase{"trace_without_program", {"--trace"}, "--trace needs a program name"},
        WrongCase{"trace_of_unknown_program", {"--trace", "pipes"}, "no program named 'pipes'"},
        WrongCase{"clean_of_two_directories", {"--clean", "a", "b"}, "at most one directory"},
        WrongCase{"clean_of_missing_directory", {"--clean", "missing"}, "missing is not a directory"},
        WrongCase{"subsystem_with_arguments", {"threads", "1"}, "takes no arguments"}),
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

// --- Clean-up ---------------------------------------------------------------------------

// A second directory whose System V key bits no other running test holds (the harness's
// locks), with every queue and semaphore set keyed to it removed at the end.
class OtherDirectory {
public:
    explicit OtherDirectory(const fs::path& parent)
    {
        const char* tmp = std::getenv("TMPDIR");
        const fs::path locks = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "syswalk-test-keys";
        for (int attempt = 0; attempt < 64 && lock_ < 0; ++attempt) {
            const fs::path candidate = parent / ("elsewhere" + std::to_string(attempt));
            fs::create_directory(candidate);
            struct stat status {};
            stat(candidate.c_str(), &status);
            char name[16];
            std::snprintf(name, sizeof name, "%06x",
                          static_cast<unsigned>(((status.st_dev & 0xffu) << 16) | (status.st_ino & 0xffffu)));
            const int lock = open((locks / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0) {
                path = candidate;
                lock_ = lock;
            } else if (lock >= 0) {
                close(lock);
            }
        }
        remove_ipc_objects();
    }
    ~OtherDirectory()
    {
        remove_ipc_objects();
        if (lock_ >= 0)
            close(lock_);
    }
    OtherDirectory(const OtherDirectory&) = delete;
    OtherDirectory& operator=(const OtherDirectory&) = delete;

    key_t key(int id) const { return ftok(path.c_str(), id); }

    fs::path path;

private:
    void remove_ipc_objects() const
    {
        if (path.empty())
            return;
        for (int id = 0; id < 256; ++id) {
            if (const int queue = msgget(key(id), 0); queue != -1)
                msgctl(queue, IPC_RMID, nullptr);
            if (const int set = semget(key(id), 0, 0); set != -1)
                semctl(set, 0, IPC_RMID);
        }
    }
    int lock_ = -1;
};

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
    OtherDirectory other(dir);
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
        EXPECT_NE(result.out.find("(identifier " + std::to_string(id) + ","), std::string::npos) << id;
    }
    for (int id : {103, 104, 110}) {
        EXPECT_FALSE(set_exists(key(id))) << "semaphore set " << id;
        EXPECT_NE(result.out.find("(identifier " + std::to_string(id) + ","), std::string::npos) << id;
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

// --- Partners side by side in tmux ------------------------------------------------------

// A tmux server of the test's own (its socket in the test's directory), killed at the end
// with everything running in it.
class TmuxServer {
public:
    explicit TmuxServer(const fs::path& dir)
        : socket_dir_(dir), name_("tour-test-" + std::to_string(getpid()))
    {
    }
    ~TmuxServer()
    {
        std::vector<pid_t> pids = pane_pids();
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

    // Starts a detached session running the shell command.
    bool start(const std::string& command)
    {
        if (tmux({"new-session", "-d", "-x", "200", "-y", "50", command}).exit != exited(0))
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

    bool screen_shows(const std::string& pane, const std::string& text, milliseconds timeout = 20s) const
    {
        return eventually([&] { return screen(pane).find(text) != std::string::npos; }, timeout);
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
    std::string tour_in_tmux(const std::string& program) const
    {
        return "env SYSWALK_BIN='" + bin_dir() + "' TMPDIR='" + dir.string() + "' '" + tour_path() + "' " + program +
               " 2>&1; sleep 600";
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

TEST_F(TourInTmux, TheSenderHoldsTheTargetsPidAndStopsIt)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("stop_target")));
    const std::string target = tmux.pane("stop_target");
    const std::string sender = tmux.pane("stop_sender");
    ASSERT_FALSE(target.empty() || sender.empty()) << tmux.tmux({"list-panes", "-a"}).out;

    ASSERT_TRUE(tmux.screen_shows(target, "Putting the process to sleep for 30s")) << tmux.screen(target);
    std::smatch match;
    const std::string screen = tmux.screen(target);
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("Process ID: ([0-9]+)"))) << screen;
    const pid_t pid = std::stoi(match[1]);
    // The sender's command line holds the pid; Enter sends the signal.
    ASSERT_TRUE(tmux.screen_shows(sender, "stop_sender " + match[1].str())) << tmux.screen(sender);
    EXPECT_EQ(process_state(pid), 'S');
    tmux.tmux({"send-keys", "-t", sender, "Enter"});
    EXPECT_TRUE(eventually([&] { return process_state(pid) == 'T'; })) << process_state(pid);
    EXPECT_TRUE(tmux.screen_shows(sender, "Successfully sent SIGSTOP signal to process (" + match[1].str() + ")"));
    // The target's pane is a shell with job control: the stopped program is a job to continue.
    EXPECT_TRUE(tmux.screen_shows(target, "Stopped")) << tmux.screen(target);
    kill(pid, SIGKILL);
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
    // strace -f -y: a line per call, beginning with the process id, descriptors with their files.
    // (arm64 and riscv64 have no dup2 system call: the C library makes dup3 with flags 0.)
    const std::regex dup2_onto_stdout(R"(^[0-9]+ +(dup2\([0-9]+<pipe:\[[0-9]+\]>, 1|dup3\([0-9]+<pipe:\[[0-9]+\]>, 1, 0)[ )])");
    const std::regex exec_of_ls(R"(^([0-9]+) +execve\("[^"]*/ls", \["ls", "-l"\])");
    bool dup2_seen = false, exec_seen = false;
    for (const auto& line : lines(result.err)) {
        dup2_seen = dup2_seen || std::regex_search(line, dup2_onto_stdout);
        exec_seen = exec_seen || std::regex_search(line, exec_of_ls);
        // Only the calls the program is about: not the loader's reading of the libraries.
        EXPECT_EQ(line.find(".so"), std::string::npos) << line;
        EXPECT_EQ(line.find("openat("), std::string::npos) << line;
    }
    EXPECT_TRUE(dup2_seen) << result.err;
    EXPECT_TRUE(exec_seen) << result.err;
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

// --- The manual page ----------------------------------------------------------------------

TEST_F(Tour, ManualPageLintsCleanAndDescribesEveryProgram)
{
    const std::string page = (source_dir() / "man" / "syswalk.7").string();
    bool linted = false;
    if (access("/usr/bin/mandoc", X_OK) == 0) {
        Options options;
        options.args = {"-T", "lint", "-W", "style", page};
        const Result result = harness::run("/usr/bin/mandoc", options);
        EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "");
        linted = true;
    }
    if (access("/usr/bin/man", X_OK) == 0) {
        Options options;
        options.args = {"--warnings", "-l", page};
        options.env = {{"MANWIDTH", "80"}};
        const Result result = harness::run("/usr/bin/man", options);
        EXPECT_EQ(result.exit, exited(0)) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("syswalk"), std::string::npos);
        linted = true;
    }
    if (!linted)
        GTEST_SKIP() << "neither mandoc nor man is installed";

    // Each program has its synopsis line and a subsection heading that names it.
    std::ifstream file(page);
    const std::string source(std::istreambuf_iterator<char>(file), {});
    for (const auto& name : all_programs) {
        EXPECT_NE(source.find("\n.B " + name + "\n"), std::string::npos) << name;
        EXPECT_TRUE(std::regex_search(source, std::regex("\n\\.SS [a-z0-9_, ]*\\b" + name + "\\b"))) << name;
    }
}

// --- Installed --------------------------------------------------------------------------

TEST_F(Tour, InstalledItListsAndRunsTheProgramsBesideIt)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const fs::path build = fs::path(bin_dir()).parent_path();
    const fs::path prefix = dir / "prefix";
    Options install;
    install.args = {"cmake", "--install", build.string(), "--prefix", prefix.string()};
    install.in = Io::null;
    const Result installed = run("/usr/bin/env", install, 120s);
    ASSERT_EQ(installed.exit, exited(0)) << installed.out << installed.err;
    for (const auto& name : all_programs)
        EXPECT_TRUE(fs::exists(prefix / "bin" / name)) << name;
    EXPECT_TRUE(fs::exists(prefix / "share" / "man" / "man7" / "syswalk.7"));
    const std::string tour = (prefix / "bin" / "tour").string();
    ASSERT_EQ(access(tour.c_str(), X_OK), 0);

    // From anywhere, with nothing telling it where the programs are.
    Options options = tour_options({});
    options.cwd = "/";
    options.env = {{"TMPDIR", dir.string()}};
    options.unset_env.push_back("SYSWALK_BIN");
    Result result = run(tour, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    for (const auto& name : all_programs)
        EXPECT_NE(result.out.find("  " + tour + " " + name + " "), std::string::npos) << name;

    options.args = {"pipeline_dirs"};
    result = run(tour, options);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("\n$ " + (prefix / "bin" / "pipeline_dirs").string() + "\n"), std::string::npos)
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n +2 +[0-9]+ +[0-9]+\n"))) << result.out;
}

}  // namespace
