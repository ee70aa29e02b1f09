// Named pipes: creating FIFOs, one-way and two-way transfer of typed lines, and waiting for
// a FIFO to become readable. The partners run as real concurrent processes in one fresh
// directory; a program whose prompt or typed line matters runs on a pseudo-terminal.
#include "harness.hpp"
#include "emulator.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace harness;

namespace {

class Fifos : public SuiteTest {
protected:
    // The bound on waiting for what must come: generous, for a busy machine.
    static constexpr milliseconds patience = 30s;

    // A writer or a duplex partner: typed lines and printed lines on a terminal, errors
    // apart on a pipe.
    static Options on_terminal()
    {
        Options options;
        options.in = options.out = Io::terminal;
        options.err = Io::pipe;
        options.echo = false;  // the screen holds only what the program prints
        options.umask = 022;
        return options;
    }
    Process start_on_terminal(const std::string& program) { return start(program, on_terminal()); }

    // A program that takes no input: output and errors on pipes.
    static Options without_input()
    {
        Options options;
        options.in = Io::null;
        options.umask = 022;
        return options;
    }
    Process start_without_input(const std::string& program) { return start(program, without_input()); }

    void make_fifo(const std::string& name) const
    {
        ASSERT_EQ(mkfifo((dir / name).c_str(), 0600), 0) << name;
    }

    // Waits, bounded, until the FIFO exists: the program that creates it may start slowly.
    bool wait_for_fifo(const std::string& name) const
    {
        return eventually(patience, [&] { return fs::is_fifo(dir / name); });
    }

    // Whether the process holds the file open.
    bool holds_open(const Process& process, const std::string& name) const
    {
        struct stat file {};
        if (stat((dir / name).c_str(), &file) != 0)
            return false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(process.pid()) + "/fd", error)) {
            struct stat target {};
            if (stat(entry.path().c_str(), &target) == 0 && target.st_dev == file.st_dev &&
                target.st_ino == file.st_ino)
                return true;
        }
        return false;
    }

    // Waits, bounded, until the process holds the file open: its open has completed.
    bool wait_until_open(const Process& process, const std::string& name) const
    {
        return eventually(patience, [&] { return holds_open(process, name); });
    }

    // The type letter and permission bits of a long listing, from the real `ls`.
    std::string listed_mode(const std::string& name) { return shell("ls -ld " + name).substr(0, 10); }

    // The permission bits of a FIFO, or -1 when the name is no FIFO.
    int fifo_permissions(const std::string& name) const
    {
        struct stat status {};
        if (lstat((dir / name).c_str(), &status) != 0 || !S_ISFIFO(status.st_mode))
            return -1;
        return static_cast<int>(status.st_mode & 07777);
    }

    std::set<std::string> entries() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.insert(entry.path().filename().string());
        return names;
    }
};

// 200 bytes that a FIFO program must neither overwrite nor consume.
const std::string user_data = [] {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += static_cast<char>('A' + i % 26);
    return text;
}();

const std::string created = "Succesfully created FIFO file. Check using `ll` or `ls -l` command!\n";

// --- Creation -------------------------------------------------------------------------

struct CreationCase {
    const char* name;
    const char* program;
    const char* file;
    mode_t umask;
    const char* listed;  // type letter and permissions in `ls -l`
};

class FifoCreation : public Fifos, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(FifoCreation, CreatesAFifoWithItsModeLessTheUmaskAndASecondRunFails)
{
    const CreationCase& c = GetParam();
    Options options;
    options.in = Io::null;
    options.umask = c.umask;

    const Result first = run(c.program, options, patience);
    EXPECT_EQ(first.exit, exited(0));
    EXPECT_EQ(first.out, created);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(entries(), std::set<std::string>{c.file});
    EXPECT_EQ(listed_mode(c.file), c.listed);

    const Result second = run(c.program, options, patience);
    EXPECT_EQ(second.exit, exited(1));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Error while creating FIFO file!: File exists\n");
    EXPECT_EQ(listed_mode(c.file), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Modes, FifoCreation,
    ::testing::Values(
        CreationCase{"mknod_umask_022", "fifo_mknod", "myfifo_by_mknod_systemCall", 022, "prwx------"},
        CreationCase{"mkfifo_umask_022", "fifo_mkfifo", "myfifo_by_mkfifo_libraryFunction", 022, "prwxr--r--"},
        CreationCase{"mknod_umask_137", "fifo_mknod", "myfifo_by_mknod_systemCall", 0137, "prw-------"},
        CreationCase{"mkfifo_umask_137", "fifo_mkfifo", "myfifo_by_mkfifo_libraryFunction", 0137, "prw-r-----"}),
    case_name);

struct CreatorCase {
    const char* name;
    const char* program;
    const char* file;
};

class FifoCreationOverExisting : public Fifos, public ::testing::WithParamInterface<CreatorCase> {};

TEST_P(FifoCreationOverExisting, FailsAndLeavesAFileOfAnyTypeUntouched)
{
    const CreatorCase& c = GetParam();
    for (const std::string kind : {"regular", "directory", "symlink"}) {
        SCOPED_TRACE(kind);
        const fs::path here = dir / kind;
        fs::create_directory(here);
        const fs::path existing = here / c.file;
        if (kind == "regular") {
            std::ofstream(existing, std::ios::binary) << user_data;
            fs::permissions(existing, fs::perms(0640));
        } else if (kind == "directory") {
            fs::create_directory(existing);
            std::ofstream(existing / "inside") << "kept";
        } else {
            fs::create_symlink("nowhere", existing);  // dangling: the creation must not follow it
        }
        struct stat before {};
        ASSERT_EQ(lstat(existing.c_str(), &before), 0);

        Options options;
        options.in = Io::null;
        options.cwd = here.string();
        const Result result = run(c.program, options, patience);
        EXPECT_EQ(result.exit, exited(1));
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Error while creating FIFO file!: File exists\n");

        struct stat after {};
        ASSERT_EQ(lstat(existing.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (kind == "regular")
            EXPECT_EQ(read_file(existing), user_data);
        else if (kind == "directory")
            EXPECT_EQ(read_file(existing / "inside"), "kept");
        else
            EXPECT_EQ(fs::read_symlink(existing), "nowhere");
        std::error_code ignored;
        EXPECT_FALSE(fs::exists(here / "nowhere", ignored));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, FifoCreationOverExisting,
    ::testing::Values(CreatorCase{"mknod", "fifo_mknod", "myfifo_by_mknod_systemCall"},
                      CreatorCase{"mkfifo", "fifo_mkfifo", "myfifo_by_mkfifo_libraryFunction"}),
    case_name);

TEST_F(Fifos, CreationNeedsNoPrivileges)
{
    if (const std::string reason = why_not_as_another_user(); geteuid() == 0 && !reason.empty())
        GTEST_SKIP() << reason;
    fs::permissions(dir, fs::perms::all);
    for (const CreatorCase& c : {CreatorCase{"mknod", "fifo_mknod", "myfifo_by_mknod_systemCall"},
                                 CreatorCase{"mkfifo", "fifo_mkfifo", "myfifo_by_mkfifo_libraryFunction"}}) {
        SCOPED_TRACE(c.program);
        Options options;
        options.in = Io::null;
        // As root, run it as an ordinary user.
        const Result result = geteuid() == 0 ? run(setpriv, as_user(nobody, c.program, options), patience)
                                             : run(c.program, options, patience);
        EXPECT_EQ(result.exit, exited(0));
        EXPECT_EQ(result.out, created);
        EXPECT_EQ(result.err, "");
        struct stat status {};
        ASSERT_EQ(stat((dir / c.file).c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
        EXPECT_NE(status.st_uid, 0u);
    }
}

// --- One-way transfer -----------------------------------------------------------------

struct LineCase {
    const char* name;
    std::string typed;
    std::string received;
};

class FifoOneWayLine : public Fifos, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FifoOneWayLine, WriterFirstPromptsOnlyOnceTheReaderHasOpened)
{
    const LineCase& c = GetParam();
    Process writer = start_on_terminal("fifo_writer");
    // Alone, the writer creates the FIFO and waits in its open, silent.
    ASSERT_TRUE(wait_for_fifo("myfifo"));
    writer.settle(500ms);
    EXPECT_EQ(writer.out(), "");
    ASSERT_TRUE(writer.running());

    Process reader = start_without_input("fifo_reader");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    // The reader waits in its read while the user types.
    reader.settle(300ms);
    EXPECT_EQ(reader.out(), "");
    EXPECT_TRUE(reader.running());

    writer.type_line(c.typed);
    EXPECT_EQ(writer.wait(patience), exited(0));
    EXPECT_EQ(reader.wait(patience), exited(0));
    EXPECT_EQ(reader.out(), "The text from fifo file is " + c.received + "\n");
    EXPECT_EQ(writer.out(), "Enter the data\n");
    EXPECT_EQ(writer.err() + reader.err(), "");
    EXPECT_EQ(entries(), std::set<std::string>{"myfifo"});
}

INSTANTIATE_TEST_SUITE_P(Lines, FifoOneWayLine,
    ::testing::Values(
        LineCase{"word", "hello", "hello"},
        LineCase{"blanks", "  two  words\tand blanks  ", "  two  words\tand blanks  "},
        LineCase{"exactly_79", std::string(79, 'q'), std::string(79, 'q')},
        LineCase{"over_long_cut_to_79", std::string(79, 'r') + std::string(40, 's'), std::string(79, 'r')},
        LineCase{"empty_line", "", ""}),
    case_name);

TEST_F(Fifos, ReaderFirstReusesTheFifoOfAnEarlierRunSilently)
{
    {
        Process writer = start_on_terminal("fifo_writer");
        ASSERT_TRUE(wait_for_fifo("myfifo"));
        Process reader = start_without_input("fifo_reader");
        ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
        writer.type_line("first run");
        EXPECT_EQ(writer.wait(patience), exited(0));
        EXPECT_EQ(reader.wait(patience), exited(0));
        EXPECT_EQ(reader.out(), "The text from fifo file is first run\n");
    }

    // With the FIFO left behind, the reader may come first: it waits in its open, silent,
    // until a writer comes and its user has typed the line.
    Process reader = start_without_input("fifo_reader");
    reader.settle(500ms);
    EXPECT_EQ(reader.out(), "");
    ASSERT_TRUE(reader.running());
    Process writer = start_on_terminal("fifo_writer");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    reader.settle(300ms);
    EXPECT_EQ(reader.out(), "");
    writer.type_line("second run");
    EXPECT_EQ(writer.wait(patience), exited(0));
    EXPECT_EQ(reader.wait(patience), exited(0));
    EXPECT_EQ(reader.out(), "The text from fifo file is second run\n");
    // Nothing says that the FIFO existed already.
    EXPECT_EQ(writer.out(), "Enter the data\n");
    EXPECT_EQ(writer.err() + reader.err(), "");
    EXPECT_EQ(entries(), std::set<std::string>{"myfifo"});
    EXPECT_EQ(fifo_permissions("myfifo"), 0755);  // 0777 less the umask 022
}

TEST_F(Fifos, FeederPromptsOnlyOnceTheReaderHasOpened)
{
    make_fifo("myfifo");
    Process feeder = start_on_terminal("fifo_feeder");
    feeder.settle(500ms);
    EXPECT_EQ(feeder.out(), "");
    ASSERT_TRUE(feeder.running());

    Process reader = start_without_input("fifo_reader");
    ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
    feeder.type_line(" fed through myfifo ");
    EXPECT_EQ(feeder.wait(patience), exited(0));
    EXPECT_EQ(reader.wait(patience), exited(0));
    EXPECT_EQ(reader.out(), "The text from fifo file is  fed through myfifo \n");
    EXPECT_EQ(feeder.out(), "Enter data\n");
    EXPECT_EQ(feeder.err() + reader.err(), "");
}

TEST_F(Fifos, TwoWritersAtOnceNeverMixTheirBlocks)
{
    make_fifo("myfifo");
    Process writer = start_on_terminal("fifo_writer");
    Process feeder = start_on_terminal("fifo_feeder");
    // Two readers, so that both blocks are taken, each by one single read.
    Process first_reader = start_without_input("fifo_reader");
    Process second_reader = start_without_input("fifo_reader");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
    ASSERT_TRUE(wait_until_open(first_reader, "myfifo"));
    ASSERT_TRUE(wait_until_open(second_reader, "myfifo"));

    const std::string a(79, 'a'), b(79, 'b');
    writer.type_line(a);
    feeder.type_line(b);
    EXPECT_EQ(writer.wait(patience), exited(0));
    EXPECT_EQ(feeder.wait(patience), exited(0));
    EXPECT_EQ(first_reader.wait(patience), exited(0));
    EXPECT_EQ(second_reader.wait(patience), exited(0));
    const std::multiset<std::string> printed{first_reader.out(), second_reader.out()};
    const std::multiset<std::string> expected{"The text from fifo file is " + a + "\n",
                                              "The text from fifo file is " + b + "\n"};
    EXPECT_EQ(printed, expected);
}

TEST_F(Fifos, ReaderPrintsTheEmptyTextWhenTheWriterEndsWithoutWriting)
{
    Process writer = start_on_terminal("fifo_writer");
    ASSERT_TRUE(wait_for_fifo("myfifo"));
    Process reader = start_without_input("fifo_reader");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    writer.interrupt_key();
    EXPECT_EQ(writer.wait(patience), killed_by(SIGINT));
    EXPECT_EQ(reader.wait(patience), exited(0));
    EXPECT_EQ(reader.out(), "The text from fifo file is \n");
    EXPECT_EQ(reader.err(), "");
}

TEST_F(Fifos, WriterIsEndedSilentlyBySigpipeWhenTheReaderHasGone)
{
    Process writer = start_on_terminal("fifo_writer");
    ASSERT_TRUE(wait_for_fifo("myfifo"));
    Process reader = start_on_terminal("fifo_reader");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    reader.interrupt_key();  // while the writer's user is typing
    EXPECT_EQ(reader.wait(patience), killed_by(SIGINT));

    writer.type_line("too late");
    EXPECT_EQ(writer.wait(patience), killed_by(SIGPIPE));
    EXPECT_EQ(writer.out(), "Enter the data\n");
    EXPECT_EQ(writer.err(), "");
}

// --- Two-way exchange -----------------------------------------------------------------

TEST_F(Fifos, DuplexExchangesOneLineEachWayInStrictAlternation)
{
    struct Round {
        bool first_starts;
        std::string line, reply;
    };
    const Round rounds[] = {
        {true, std::string(79, 'f'), "  a reply with blanks  "},
        {false, "the second round", std::string(79, 's')},  // FIFOs of the first round reused
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.first_starts ? "fifo_duplex_first started first" : "fifo_duplex_second started first");
        std::optional<Process> first, second;
        if (round.first_starts) {
            first.emplace(start_on_terminal("fifo_duplex_first"));
            // Alone, it creates both FIFOs and waits in its first open, silent.
            ASSERT_TRUE(wait_for_fifo("myfifo1") && wait_for_fifo("myfifo2"));
            first->settle(500ms);
            EXPECT_EQ(first->out(), "");
            ASSERT_TRUE(first->running());
            EXPECT_EQ(fifo_permissions("myfifo1"), 0755);
            EXPECT_EQ(fifo_permissions("myfifo2"), 0755);
            second.emplace(start_on_terminal("fifo_duplex_second"));
        } else {
            second.emplace(start_on_terminal("fifo_duplex_second"));
            second->settle(500ms);
            EXPECT_EQ(second->out(), "");
            ASSERT_TRUE(second->running());
            first.emplace(start_on_terminal("fifo_duplex_first"));
        }

        const std::string prompt = "Enter the data for myfifo1\n";
        ASSERT_TRUE(first->wait_for_out(prompt, patience));
        second->settle(300ms);
        EXPECT_EQ(second->out(), "");  // nothing before the first line arrives

        first->type_line(round.line);
        const std::string received = "the contetnt of myfifio1 is " + round.line + " \n";
        ASSERT_TRUE(second->wait_for_out(received + "Enter text fro myfifio2\n", patience));
        first->settle(300ms);
        EXPECT_TRUE(first->running());  // waiting for the reply
        EXPECT_EQ(first->out(), prompt);

        second->type_line(round.reply);
        EXPECT_EQ(second->wait(patience), exited(0));
        EXPECT_EQ(first->wait(patience), exited(0));
        EXPECT_EQ(first->out(), prompt + "The contetnt of myfifo2 is " + round.reply + "\n");
        EXPECT_EQ(second->out(), received + "Enter text fro myfifio2\n");
        EXPECT_EQ(first->err() + second->err(), "");
    }
    EXPECT_EQ(entries(), (std::set<std::string>{"myfifo1", "myfifo2"}));
}

TEST_F(Fifos, DuplexPartnerEndingWithoutWritingGivesTheEmptyText)
{
    {
        SCOPED_TRACE("fifo_duplex_first interrupted at its prompt");
        Process first = start_on_terminal("fifo_duplex_first");
        ASSERT_TRUE(wait_for_fifo("myfifo1") && wait_for_fifo("myfifo2"));
        Process second = start_on_terminal("fifo_duplex_second");
        ASSERT_TRUE(first.wait_for_out("Enter the data for myfifo1\n", patience));
        first.interrupt_key();
        EXPECT_EQ(first.wait(patience), killed_by(SIGINT));
        ASSERT_TRUE(second.wait_for_out("the contetnt of myfifio1 is  \nEnter text fro myfifio2\n", patience));
        // The reply has no reader any more.
        second.type_line("nobody reads this");
        EXPECT_EQ(second.wait(patience), killed_by(SIGPIPE));
        EXPECT_EQ(second.err(), "");
    }
    {
        SCOPED_TRACE("fifo_duplex_second interrupted at its prompt");
        Process first = start_on_terminal("fifo_duplex_first");
        Process second = start_on_terminal("fifo_duplex_second");
        ASSERT_TRUE(first.wait_for_out("Enter the data for myfifo1\n", patience));
        first.type_line("hello");
        ASSERT_TRUE(second.wait_for_out("Enter text fro myfifio2\n", patience));
        second.interrupt_key();
        EXPECT_EQ(second.wait(patience), killed_by(SIGINT));
        EXPECT_EQ(first.wait(patience), exited(0));
        EXPECT_EQ(first.out(), "Enter the data for myfifo1\nThe contetnt of myfifo2 is \n");
        EXPECT_EQ(first.err(), "");
    }
}

// --- Readiness ------------------------------------------------------------------------

TEST_F(Fifos, WaitReportsALineTypedInTimeAtOnceAndNobodyReadsIt)
{
    for (int round = 0; round < 2; ++round) {  // the second run reuses the FIFO
        SCOPED_TRACE(round);
        Process waiter = start_without_input("fifo_wait");
        ASSERT_TRUE(wait_for_fifo("myfifo"));
        waiter.settle(300ms);
        EXPECT_EQ(waiter.out(), "");
        ASSERT_TRUE(waiter.running());

        Process feeder = start_on_terminal("fifo_feeder");
        ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
        feeder.type_line("reported but never read");
        // Reported, not the ten seconds' end that began with the feeder's open.
        EXPECT_EQ(waiter.wait(patience), exited(0));
        EXPECT_EQ(waiter.out(), "Data is available now\n");
        EXPECT_EQ(waiter.err(), "");
        EXPECT_EQ(feeder.wait(patience), exited(0));
    }

    // The reported blocks went with the FIFO's last descriptor: a later reader gets only
    // what is written after it.
    Process reader = start_without_input("fifo_reader");
    Process writer = start_on_terminal("fifo_writer");
    ASSERT_TRUE(writer.wait_for_out("Enter the data\n", patience));
    writer.type_line("fresh");
    EXPECT_EQ(reader.wait(patience), exited(0));
    EXPECT_EQ(reader.out(), "The text from fifo file is fresh\n");
    EXPECT_EQ(entries(), std::set<std::string>{"myfifo"});
}

TEST_F(Fifos, WaitGivesUpTenSecondsAfterTheWriterConnected)
{
    using Clock = std::chrono::steady_clock;
    Process waiter = start_without_input("fifo_wait");
    ASSERT_TRUE(wait_for_fifo("myfifo"));
    // No writer: it sleeps in its open of the FIFO, so the ten seconds of its wait, which
    // needs the open descriptor, have not begun. (Under an emulator the call seen is the
    // emulator's, of this machine's numbering; the program just does not hold the FIFO yet.)
    if (emulator().empty()) {
#ifdef SYS_open
        const std::vector<long> opens{SYS_openat, SYS_open};
#else
        const std::vector<long> opens{SYS_openat};
#endif
        ASSERT_TRUE(eventually(patience, [&] { return sleeps_in(waiter.pid(), opens); }))
            << "fifo_wait does not wait in its open";
    }
    EXPECT_FALSE(holds_open(waiter, "myfifo"));
    EXPECT_EQ(waiter.out(), "");
    ASSERT_TRUE(waiter.running());

    // The ten seconds begin with the writer's connection, after this moment: the waiter stays
    // silent at least until eight seconds after it.
    const auto before_connecting = Clock::now();
    Process feeder = start_on_terminal("fifo_feeder");
    ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
    waiter.settle(std::chrono::duration_cast<milliseconds>(before_connecting + 8s - Clock::now()));
    EXPECT_EQ(waiter.out(), "");
    ASSERT_TRUE(waiter.running());

    EXPECT_TRUE(waiter.wait_for_out("No data is available for reading yet\n", patience));
    EXPECT_EQ(waiter.wait(patience), exited(0));
    EXPECT_EQ(waiter.out(), "No data is available for reading yet\n");
    EXPECT_EQ(waiter.err(), "");

    // The FIFO has no reader now: the late line ends the feeder by SIGPIPE, silently.
    feeder.type_line("too late");
    EXPECT_EQ(feeder.wait(patience), killed_by(SIGPIPE));
    EXPECT_EQ(feeder.out(), "Enter data\n");
    EXPECT_EQ(feeder.err(), "");
}

TEST_F(Fifos, WaitReportsDataWhenTheWriterEndsWithoutWriting)
{
    Process waiter = start_without_input("fifo_wait");
    ASSERT_TRUE(wait_for_fifo("myfifo"));
    Process feeder = start_on_terminal("fifo_feeder");
    ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
    feeder.interrupt_key();
    EXPECT_EQ(feeder.wait(patience), killed_by(SIGINT));
    EXPECT_EQ(waiter.wait(patience), exited(0));
    EXPECT_EQ(waiter.out(), "Data is available now\n");
}

TEST_F(Fifos, WaitReportsAFailedWait)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    // strace makes the wait fail as it would for lack of memory.
    SKIP_UNLESS_STRACE();

    Options options;
    options.in = Io::null;
    options.args = {"-qq", "-o", "/dev/null", "-e", "inject=select,pselect6:error=ENOMEM",
                    program_path("fifo_wait")};
    Process waiter = start(strace, options);
    ASSERT_TRUE(wait_for_fifo("myfifo"));

    Process feeder = start_on_terminal("fifo_feeder");
    ASSERT_TRUE(feeder.wait_for_out("Enter data\n", patience));
    EXPECT_EQ(waiter.wait(patience), exited(1));
    EXPECT_EQ(waiter.out(), "");
    EXPECT_EQ(waiter.err(), "Error while waiting for data!: Cannot allocate memory\n");
}

// --- Files that cannot serve as the FIFO ----------------------------------------------

enum class Setup { none, dangling_link, directory };

struct UnopenableCase {
    const char* name;
    const char* program;
    Setup setup;
    const char* file;                 // the name the setup puts in place
    const char* description;          // of the failed open
    std::set<std::string> left;       // the directory's entries afterwards
};

class FifoUnopenable : public Fifos, public ::testing::WithParamInterface<UnopenableCase> {};

TEST_P(FifoUnopenable, ReportsAndEndsAtOnceWithoutPromptOrWait)
{
    const UnopenableCase& c = GetParam();
    if (c.setup == Setup::dangling_link)
        fs::create_symlink("missing/fifo", dir / c.file);
    else if (c.setup == Setup::directory)
        fs::create_directory(dir / c.file);

    Options options;
    options.in = Io::pipe;  // open, and never given a line: asking for one would hang
    options.out = Io::terminal;  // line-buffered: a prompt before the immediate exit shows
    options.err = Io::pipe;
    Process program = start(c.program, options);
    // Without waiting for a line, which never comes.
    EXPECT_EQ(program.wait(patience), exited(1));
    EXPECT_EQ(program.err(), std::string("Error while opening FIFO file!: ") + c.description + "\n");
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(entries(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Programs, FifoUnopenable,
    ::testing::Values(
        UnopenableCase{"reader_missing", "fifo_reader", Setup::none, "", "No such file or directory", {}},
        UnopenableCase{"feeder_missing", "fifo_feeder", Setup::none, "", "No such file or directory", {}},
        UnopenableCase{"duplex_second_missing", "fifo_duplex_second", Setup::none, "", "No such file or directory",
                       {}},
        UnopenableCase{"writer_dangling_link", "fifo_writer", Setup::dangling_link, "myfifo",
                       "No such file or directory", {"myfifo"}},
        UnopenableCase{"wait_dangling_link", "fifo_wait", Setup::dangling_link, "myfifo",
                       "No such file or directory", {"myfifo"}},
        UnopenableCase{"duplex_first_dangling_link", "fifo_duplex_first", Setup::dangling_link, "myfifo1",
                       "No such file or directory", {"myfifo1", "myfifo2"}},
        UnopenableCase{"writer_directory", "fifo_writer", Setup::directory, "myfifo", "Is a directory",
                       {"myfifo"}}),
    case_name);

struct NotAFifoCase {
    const char* name;
    const char* program;
    const char* file;
    bool directory;
};

class FifoNotAFifo : public Fifos, public ::testing::WithParamInterface<NotAFifoCase> {};

TEST_P(FifoNotAFifo, LeavesTheFileAsItWasAndEndsWithStatus1)
{
    const NotAFifoCase& c = GetParam();
    const fs::path file = dir / c.file;
    if (c.directory) {
        fs::create_directory(file);
        std::ofstream(file / "inside", std::ios::binary) << user_data;
    } else {
        std::ofstream(file, std::ios::binary) << user_data;
    }
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);

    Options options;
    options.in = Io::pipe;
    options.out = Io::terminal;
    options.err = Io::pipe;
    Process program = start(c.program, options);
    EXPECT_EQ(program.wait(patience), exited(1));
    EXPECT_EQ(program.err(), "Error while opening FIFO file!: Not a FIFO\n");
    EXPECT_EQ(program.out(), "");

    struct stat after {};
    ASSERT_EQ(stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(read_file(c.directory ? file / "inside" : file), user_data);
}

INSTANTIATE_TEST_SUITE_P(Programs, FifoNotAFifo,
    ::testing::Values(
        NotAFifoCase{"writer_regular", "fifo_writer", "myfifo", false},
        NotAFifoCase{"feeder_regular", "fifo_feeder", "myfifo", false},
        NotAFifoCase{"reader_regular", "fifo_reader", "myfifo", false},
        NotAFifoCase{"wait_regular", "fifo_wait", "myfifo", false},
        NotAFifoCase{"wait_directory", "fifo_wait", "myfifo", true},
        NotAFifoCase{"duplex_first_regular", "fifo_duplex_first", "myfifo1", false},
        NotAFifoCase{"duplex_second_regular", "fifo_duplex_second", "myfifo1", false}),
    case_name);

// --- Hostile start-up state -----------------------------------------------------------
//
// A careless parent can start a program with a standard descriptor closed or unreadable,
// SIGPIPE ignored (an ignored disposition survives exec), standard output on a full device
// or a thousand descriptors open. Each case pairs the program that sends a typed line
// through a FIFO with the real partner that receives it, and starts one of the two so.

enum class Start {
    sigpipe_ignored,
    sigpipe_default,
    stdin_closed,
    stdin_directory,
    stdin_nonblocking,  // a terminal with nothing typed
    stdout_full,
    above_fd_setsize,  // descriptors 3 to 1099 open: the next one is past an fd_set
};

enum class Side { sender, receiver };

enum class Event {
    none,         // nothing is typed: the start-up state alone decides the end
    line_typed,   // the sender's user types a line at its prompt
    reader_gone,  // the receiver is killed at the sender's prompt, then the line is typed
};

enum class Shows {
    unchecked,   // killed, or its standard output is not ours to read
    nothing,
    empty_text,  // what it prints when the FIFO gives end of file instead of a line
};

struct HostileCase {
    std::string name;
    std::string sender;    // prompts for a line and writes it into a FIFO
    std::string receiver;  // reads that FIFO
    Side side = Side::sender;  // the one started in the hostile state
    Start start = Start::sigpipe_default;
    Event event = Event::none;
    std::optional<Exit> sender_exit = std::nullopt;  // none: left at its prompt
    std::string sender_err = "";
    std::optional<Exit> receiver_exit = std::nullopt;  // none: killed by the test, or left at its own prompt
    std::string receiver_err = "";
    Shows receiver_shows = Shows::unchecked;
    bool receiver_replies = false;  // fifo_duplex_second's user answers what came
};

std::string prompt_of(const std::string& program)
{
    if (program == "fifo_writer")
        return "Enter the data\n";
    if (program == "fifo_feeder")
        return "Enter data\n";
    if (program == "fifo_duplex_first")
        return "Enter the data for myfifo1\n";
    return "Enter text fro myfifio2\n";
}

// What a receiver prints when the FIFO brings it `text`.
std::string shown_by(const std::string& receiver, const std::string& text)
{
    if (receiver == "fifo_reader")
        return "The text from fifo file is " + text + "\n";
    if (receiver == "fifo_duplex_second")
        return "the contetnt of myfifio1 is " + text + " \n" + prompt_of(receiver);
    return prompt_of(receiver) + "The contetnt of myfifo2 is " + text + "\n";
}

std::vector<HostileCase> hostile_cases()
{
    struct Pair {
        std::string name, sender, receiver;
    };
    const Pair pairs[] = {{"writer", "fifo_writer", "fifo_reader"},
                          {"feeder", "fifo_feeder", "fifo_reader"},
                          {"duplex_first", "fifo_duplex_first", "fifo_duplex_second"},
                          {"duplex_second", "fifo_duplex_second", "fifo_duplex_first"}};
    const std::string reading_error = "Error while reading input!: ";
    std::vector<HostileCase> cases;
    for (const Pair& pair : pairs) {
        // fifo_duplex_second, given the empty text, waits at its own prompt for its reply.
        const std::optional<Exit> receiver_end =
            pair.receiver == "fifo_duplex_second" ? std::nullopt : std::optional(exited(0));
        cases.push_back({.name = pair.name + "_sigpipe_ignored", .sender = pair.sender, .receiver = pair.receiver,
                         .start = Start::sigpipe_ignored, .event = Event::reader_gone, .sender_exit = exited(1),
                         .sender_err = "Error while writing to FIFO file!: Broken pipe\n"});
        cases.push_back({.name = pair.name + "_sigpipe_default", .sender = pair.sender, .receiver = pair.receiver,
                         .start = Start::sigpipe_default, .event = Event::reader_gone,
                         .sender_exit = killed_by(SIGPIPE)});
        // Closed, standard input is /dev/null: end of input, the empty line, which is sent.
        // fifo_duplex_first then waits for the reply, which its partner's user types.
        const bool replies = pair.receiver == "fifo_duplex_second";
        cases.push_back({.name = pair.name + "_stdin_closed", .sender = pair.sender, .receiver = pair.receiver,
                         .start = Start::stdin_closed, .sender_exit = exited(0), .receiver_exit = exited(0),
                         .receiver_shows = Shows::empty_text, .receiver_replies = replies});
        // A read error is no line: nothing is sent, and the receiver meets end of file.
        cases.push_back({.name = pair.name + "_stdin_directory", .sender = pair.sender, .receiver = pair.receiver,
                         .start = Start::stdin_directory, .sender_exit = exited(1),
                         .sender_err = reading_error + "Is a directory\n", .receiver_exit = receiver_end,
                         .receiver_shows = Shows::empty_text});
    }
    cases.push_back({.name = "feeder_stdin_nonblocking", .sender = "fifo_feeder", .receiver = "fifo_reader",
                     .start = Start::stdin_nonblocking, .sender_exit = exited(1),
                     .sender_err = reading_error + "Resource temporarily unavailable\n",
                     .receiver_exit = exited(0), .receiver_shows = Shows::empty_text});
    cases.push_back({.name = "reader_stdout_full", .sender = "fifo_writer", .receiver = "fifo_reader",
                     .side = Side::receiver, .start = Start::stdout_full, .event = Event::line_typed,
                     .sender_exit = exited(0), .receiver_exit = exited(1),
                     .receiver_err = "Error while writing output!: No space left on device\n"});
    // The wait ends by itself as soon as the feeder has opened; the feeder stays at its prompt.
    // In a sanitized build, an FD_SET past the set would add a report to standard error.
    cases.push_back({.name = "wait_above_fd_setsize", .sender = "fifo_feeder", .receiver = "fifo_wait",
                     .side = Side::receiver, .start = Start::above_fd_setsize, .receiver_exit = exited(1),
                     .receiver_err = "Error while waiting for data!: Invalid argument\n",
                     .receiver_shows = Shows::nothing});
    return cases;
}

class FifoHostileStart : public Fifos, public ::testing::WithParamInterface<HostileCase> {
protected:
    void make_hostile(Options& options, Start start) const
    {
        switch (start) {
        case Start::sigpipe_ignored: options.ignored_signals = {SIGPIPE}; break;
        case Start::sigpipe_default: break;
        case Start::stdin_closed: options.in = Io::closed; break;
        case Start::stdin_directory:
            options.in = Io::file;
            options.in_file = dir.string();
            break;
        case Start::stdin_nonblocking: options.nonblocking_in = true; break;
        case Start::stdout_full:
            options.out = Io::file;
            options.out_file = "/dev/full";
            break;
        case Start::above_fd_setsize:
            options.descriptors_open_below = 1100;
            options.limits = {{RLIMIT_NOFILE, 4096}};
            break;
        }
    }
};

TEST_P(FifoHostileStart, EndsWithItsReportOrCarriesOnAndNeverHangs)
{
    const HostileCase& c = GetParam();
    // Every FIFO the pairs use is there first, so the partners may start in either order.
    for (const char* name : {"myfifo", "myfifo1", "myfifo2"})
        make_fifo(name);
    Options sender_options = on_terminal();
    Options receiver_options = c.receiver.starts_with("fifo_duplex") ? on_terminal() : without_input();
    make_hostile(c.side == Side::sender ? sender_options : receiver_options, c.start);
    Process receiver = start(c.receiver, receiver_options);
    Process sender = start(c.sender, sender_options);

    if (c.sender == "fifo_duplex_second") {
        // Its line is the reply to the partner's, which comes first.
        ASSERT_TRUE(receiver.wait_for_out(prompt_of(c.receiver), patience));
        receiver.type_line("the partner's line");
    }
    if (c.event != Event::none) {
        ASSERT_TRUE(sender.wait_for_out(prompt_of(c.sender), patience));
        if (c.event == Event::reader_gone) {
            receiver.signal(SIGKILL);
            ASSERT_EQ(receiver.wait(patience), killed_by(SIGKILL));
        }
        sender.type_line("the typed line");
    }
    if (c.receiver_replies) {
        ASSERT_TRUE(receiver.wait_for_out(shown_by(c.receiver, ""), patience));
        receiver.type_line("the partner's reply");
    }

    if (c.sender_exit) {
        EXPECT_EQ(sender.wait(patience), *c.sender_exit);
    }
    if (c.receiver_exit) {
        EXPECT_EQ(receiver.wait(patience), *c.receiver_exit);
    }
    EXPECT_EQ(sender.err(), c.sender_err);
    EXPECT_EQ(receiver.err(), c.receiver_err);
    if (c.receiver_shows != Shows::unchecked) {
        const std::string expected = c.receiver_shows == Shows::nothing ? "" : shown_by(c.receiver, "");
        if (!c.receiver_exit)  // still running: wait, bounded, for all it prints before its prompt
            receiver.wait_for_out(expected, patience);
        EXPECT_EQ(receiver.out(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, FifoHostileStart, ::testing::ValuesIn(hostile_cases()), case_name);

// Started with standard output closed, the FIFO would take descriptor 1 and the buffered
// prompt would follow the line down it at exit. Two readers take one block each: the second
// must meet end of file, not the prompt.
TEST_F(Fifos, WriterWithStdoutClosedSendsOnlyTheLine)
{
    make_fifo("myfifo");
    Process first_reader = start_without_input("fifo_reader");
    Process second_reader = start_without_input("fifo_reader");
    Options options = on_terminal();
    options.out = Io::closed;
    Process writer = start("fifo_writer", options);
    ASSERT_TRUE(wait_until_open(first_reader, "myfifo"));
    ASSERT_TRUE(wait_until_open(second_reader, "myfifo"));

    writer.type_line("only this line");
    EXPECT_EQ(writer.wait(patience), exited(0));
    EXPECT_EQ(first_reader.wait(patience), exited(0));
    EXPECT_EQ(second_reader.wait(patience), exited(0));
    const std::multiset<std::string> printed{first_reader.out(), second_reader.out()};
    const std::multiset<std::string> expected{shown_by("fifo_reader", "only this line"), shown_by("fifo_reader", "")};
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(writer.err(), "");
}

// Started with standard error closed, the regular file behind the link would take
// descriptor 2 and receive the program's own error report.
TEST_F(Fifos, WriterWithStderrClosedLeavesARegularFileBehindALinkAsItWas)
{
    std::ofstream(dir / "data", std::ios::binary) << user_data;
    fs::create_symlink("data", dir / "myfifo");
    struct stat before {};
    ASSERT_EQ(stat((dir / "data").c_str(), &before), 0);

    Options options;
    options.in = Io::pipe;  // open, and never given a line
    options.err = Io::closed;
    Process writer = start("fifo_writer", options);
    EXPECT_EQ(writer.wait(patience), exited(1));
    EXPECT_EQ(writer.out(), "");

    struct stat after {};
    ASSERT_EQ(stat((dir / "data").c_str(), &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(read_file(dir / "data"), user_data);
    EXPECT_TRUE(fs::is_symlink(dir / "myfifo"));
}

}  // namespace
