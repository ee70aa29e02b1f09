// sem_binary, sem_counting, sem_remove and sem_contend: one-semaphore System V sets keyed to
// the working directory, created, set, contended for and removed by the real programs.
#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

using namespace harness;

namespace {

class Semaphores : public SuiteTest {};

union semun {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// The set of a key, or -1 when there is none.
int set_of(key_t key) { return semget(key, 0, 0); }

semid_ds status_of(int set)
{
    semid_ds status{};
    semun argument{};
    argument.buf = &status;
    EXPECT_EQ(semctl(set, 0, IPC_STAT, argument), 0) << std::strerror(errno);
    return status;
}

int value_of(int set) { return semctl(set, 0, GETVAL); }

void set_value(int set, int value)
{
    semun argument{};
    argument.val = value;
    ASSERT_EQ(semctl(set, 0, SETVAL, argument), 0) << std::strerror(errno);
}

// Waits, bounded, until a set of the key exists.
bool appears(key_t key, milliseconds timeout = 30s)
{
    return eventually(timeout, [&] { return set_of(key) != -1; });
}

const std::string prompt = "Press enter to delete the semaphore!\n";

// --- sem_binary and sem_counting -------------------------------------------------------------

struct ValueCase {
    const char* name;
    const char* program;
    int project;
    int value;
};

class SemaphoreValue : public SuiteTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SemaphoreValue, IsSetOnEveryRunOfTheSameSet)
{
    const ValueCase& c = GetParam();
    const Result first = run(c.program);
    EXPECT_EQ(first.exit, exited(0));
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    const int set = set_of(key(c.project));
    ASSERT_NE(set, -1) << "no set of the program's key";
    const semid_ds status = status_of(set);
    EXPECT_EQ(status.sem_nsems, 1u);
    EXPECT_EQ(status.sem_perm.mode & 0777u, 0777u);
    EXPECT_EQ(value_of(set), c.value);

    // Whatever the semaphore holds, the next run opens the same set and sets it again.
    set_value(set, 3);
    const Result second = run(c.program);
    EXPECT_EQ(second.exit, exited(0));
    EXPECT_EQ(second.out + second.err, "");
    EXPECT_EQ(set_of(key(c.project)), set);
    EXPECT_EQ(value_of(set), c.value);
}

INSTANTIATE_TEST_SUITE_P(Programs, SemaphoreValue,
    ::testing::Values(ValueCase{"sem_binary", "sem_binary", 103, 1},
                      ValueCase{"sem_counting", "sem_counting", 104, 10}),
    case_name);

// With the system call made to fail, the program reports it; the set it made stays.
TEST_P(SemaphoreValue, FailedSettingOfTheValueIsReportedWithStatus1)
{
    const ValueCase& c = GetParam();
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();

    Options options;
    options.args = {"-o", "/dev/null", "-e", "inject=semctl:error=EACCES", program_path(c.program)};
    const Result result = run(strace, options);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while initalizing semaphore!: Permission denied\n");
    const int set = set_of(key(c.project));
    ASSERT_NE(set, -1);
    EXPECT_EQ(value_of(set), 0);
}

// --- sem_remove ------------------------------------------------------------------------------

TEST_F(Semaphores, RemoveWaitsForEnterThenRemovesItsOwnSetOnly)
{
    ASSERT_EQ(run("sem_binary").exit, exited(0));
    ASSERT_EQ(run("sem_counting").exit, exited(0));

    Options options;
    options.in = options.out = options.err = Io::terminal;
    options.echo = false;
    Process program = start("sem_remove", options);
    ASSERT_TRUE(program.wait_for_out(prompt));
    // While it waits, its set is there for everybody to see.
    program.settle(200ms);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.out(), prompt);
    const int set = set_of(key(110));
    ASSERT_NE(set, -1);
    EXPECT_EQ(status_of(set).sem_nsems, 1u);
    EXPECT_EQ(status_of(set).sem_perm.mode & 0777u, 0777u);

    program.type_line("");
    EXPECT_EQ(program.wait(), exited(0));
    EXPECT_EQ(program.out(), prompt);
    EXPECT_EQ(set_of(key(110)), -1);
    // The sets of the other two keys stay, with their values.
    ASSERT_NE(set_of(key(103)), -1);
    ASSERT_NE(set_of(key(104)), -1);
    EXPECT_EQ(value_of(set_of(key(103))), 1);
    EXPECT_EQ(value_of(set_of(key(104))), 10);
}

TEST_F(Semaphores, RemoveAtEndOfInputRemovesAtOnceOnEveryRun)
{
    Options options;
    options.in = Io::null;
    for (int round = 0; round < 2; ++round) {
        const Result result = run("sem_remove", options);
        EXPECT_EQ(result.exit, exited(0));
        EXPECT_EQ(result.out, prompt);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(set_of(key(110)), -1);
    }
}

struct LostSetCase {
    const char* name;
    Io out;
    std::string shown;  // what standard output shows at the end
};

class SemaphoreRemovedMeanwhile : public SuiteTest, public ::testing::WithParamInterface<LostSetCase> {};

TEST_P(SemaphoreRemovedMeanwhile, IsReportedWithStatus1)
{
    const LostSetCase& c = GetParam();
    Options options;
    options.out = c.out;
    Process waiting = start("sem_remove", options);
    ASSERT_TRUE(appears(key(110)));
    if (c.out == Io::terminal) {
        ASSERT_TRUE(waiting.wait_for_out(prompt));
    }

    // A second run, confirmed first, removes the set the first one holds.
    Options confirmed;
    confirmed.input.emplace("\n");
    const Result second = run("sem_remove", confirmed);
    EXPECT_EQ(second.exit, exited(0));
    ASSERT_EQ(set_of(key(110)), -1);

    waiting.type_line("");
    EXPECT_EQ(waiting.wait(), exited(1));
    ASSERT_TRUE(waiting.wait_out_closed());
    EXPECT_EQ(waiting.err(), "Error while deleting semaphore!: Invalid argument\n");
    // The immediate exit drops the prompt still in the buffer of a pipe.
    EXPECT_EQ(waiting.out(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Output, SemaphoreRemovedMeanwhile,
    ::testing::Values(LostSetCase{"terminal", Io::terminal, prompt},
                      LostSetCase{"pipe", Io::pipe, ""}),
    case_name);

TEST_F(Semaphores, RemoveOfAnotherUsersSetIsReportedWithStatus1)
{
    SKIP_UNLESS_ROOT();
    fs::permissions(dir, static_cast<fs::perms>(0755));
    Options options;
    options.out = Io::terminal;
    Process owner = start("sem_remove", options);
    ASSERT_TRUE(owner.wait_for_out(prompt));
    const int set = set_of(key(110));
    ASSERT_NE(set, -1);

    // Mode 0777 lets anybody open the set, but only its owner or creator may remove it.
    Options other;
    other.input.emplace("\n");
    const Result denied = run(setpriv, as_user(nobody, "sem_remove", other));
    EXPECT_EQ(denied.exit, exited(1));
    EXPECT_EQ(denied.out, "");
    EXPECT_EQ(denied.err, "Error while deleting semaphore!: Operation not permitted\n");
    EXPECT_EQ(set_of(key(110)), set);

    owner.type_line("");
    EXPECT_EQ(owner.wait(), exited(0));
    EXPECT_EQ(set_of(key(110)), -1);
}

// --- sem_contend -----------------------------------------------------------------------------

// What sem_contend prints, in the order a terminal shows it (each line as it is printed), and
// through a pipe (each process's buffer as it ends: the child's before its parent's last lines).
const std::string parent_took = "parent: took the semaphore\n";
const std::string child_waits = "child: waiting for the semaphore\n";
const std::string child_got = "child: got the semaphore, giving it back\n";
const std::string parent_holds = "parent: 1 process waits for the semaphore; holding it a second more\n";
const std::string parent_gives = "parent: giving the semaphore back\n";
const std::string parent_ends = "parent: the child has ended; the semaphore set is removed\n";

struct ContendCase {
    const char* name;
    Io out;
    std::string shown;
};

class SemaphoreContended : public SuiteTest, public ::testing::WithParamInterface<ContendCase> {};

// The child waits while the parent holds the semaphore (the kernel counted it among the
// waiting processes: "1 process waits"), gets it once the parent gives it back, and the set is
// gone at the end. A set of the key that some other run left taken (value 0) is set free first.
TEST_P(SemaphoreContended, TheChildWaitsUntilTheParentGivesItBack)
{
    const ContendCase& c = GetParam();
    const int left_taken = semget(key(105), 1, IPC_CREAT | 0777);
    ASSERT_NE(left_taken, -1) << std::strerror(errno);
    set_value(left_taken, 0);

    Options options;
    options.in = Io::null;
    options.out = c.out;
    const Result result = run("sem_contend", options);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.out, c.shown);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(set_of(key(105)), -1) << "the set was not removed";
}

INSTANTIATE_TEST_SUITE_P(Output, SemaphoreContended,
    ::testing::Values(
        ContendCase{"terminal", Io::terminal,
                    parent_took + child_waits + parent_holds + parent_gives + child_got + parent_ends},
        ContendCase{"pipe", Io::pipe, parent_took + child_waits + child_got + parent_holds + parent_gives + parent_ends}),
    case_name);

// The set removed while the child waits for it: the child's semop fails and says so, and so
// does the parent's next call on the set; nobody waits on.
TEST_F(Semaphores, ContendedSetRemovedMeanwhileIsReportedWithStatus1)
{
    Process program = start("sem_contend");
    ASSERT_TRUE(eventually(30s, [&] {
        const int set = set_of(key(105));
        return set != -1 && semctl(set, 0, GETNCNT) == 1;
    })) << "the child did not wait for the semaphore";
    ASSERT_EQ(semctl(set_of(key(105)), 0, IPC_RMID), 0) << std::strerror(errno);

    EXPECT_EQ(program.wait(), exited(1));
    ASSERT_TRUE(program.wait_out_closed());
    // The child's report and the parent's (counting the waiters, or giving the semaphore back,
    // whichever it was doing when the set went) come in the order the two were scheduled.
    auto reports = lines(program.err());
    ASSERT_EQ(reports.size(), 2u) << program.err();
    const auto child = std::find(reports.begin(), reports.end(), "Error while taking semaphore!: Identifier removed");
    ASSERT_NE(child, reports.end()) << program.err();
    reports.erase(child);
    EXPECT_EQ(reports[0].rfind("Error while ", 0), 0u) << reports[0];
    EXPECT_EQ(set_of(key(105)), -1);
}

// --- hostile start-up ----------------------------------------------------------------------

// A semaphore program started with standard descriptors closed, or with standard output on
// a full device, finds a set of its key that holds 3.
struct HostileSemaphoreCase {
    const char* name = "";
    const char* program = "";
    int project = 0;
    Io in = Io::null, out = Io::pipe, err = Io::pipe;
    const char* out_file = "";          // for out == Io::file
    std::vector<int> ignored{};         // signals ignored at the start
    int status = 0;
    std::string shown{};                // on standard output, when that is a pipe
    std::string report{};               // on standard error, when that is a pipe
    std::optional<int> value{};         // the semaphore's value afterwards; none: set removed
};

class SemaphoreHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileSemaphoreCase> {};

TEST_P(SemaphoreHostileStart, DoesItsWorkAndReportsOnlyRealFailures)
{
    const HostileSemaphoreCase& c = GetParam();
    const int set = semget(key(c.project), 1, IPC_CREAT | 0777);
    ASSERT_NE(set, -1) << std::strerror(errno);
    set_value(set, 3);

    Options options;
    options.in = c.in;
    options.out = c.out;
    options.out_file = c.out_file;
    options.err = c.err;
    options.ignored_signals = c.ignored;
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(c.status));
    if (c.out == Io::pipe) {
        EXPECT_EQ(result.out, c.shown);
    }
    if (c.err == Io::pipe) {
        EXPECT_EQ(result.err, c.report);
    }
    if (c.value) {
        ASSERT_EQ(set_of(key(c.project)), set);
        EXPECT_EQ(value_of(set), *c.value);
    } else {
        EXPECT_EQ(set_of(key(c.project)), -1) << "the set was not removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SemaphoreHostileStart,
    ::testing::Values(
        // A closed standard input reads as end of input: the removal follows at once.
        HostileSemaphoreCase{.name = "sem_remove_input_closed", .program = "sem_remove", .project = 110,
                             .in = Io::closed, .shown = prompt},
        HostileSemaphoreCase{.name = "sem_remove_output_closed", .program = "sem_remove", .project = 110,
                             .out = Io::closed},
        // The set is removed; the prompt that could not be written is reported at the end.
        HostileSemaphoreCase{.name = "sem_remove_output_full", .program = "sem_remove", .project = 110,
                             .out = Io::file, .out_file = "/dev/full", .status = 1,
                             .report = "Error while writing output!: No space left on device\n"},
        HostileSemaphoreCase{.name = "sem_binary_all_closed", .program = "sem_binary", .project = 103,
                             .in = Io::closed, .out = Io::closed, .err = Io::closed, .value = 1},
        HostileSemaphoreCase{.name = "sem_contend_all_closed", .program = "sem_contend", .project = 105,
                             .in = Io::closed, .out = Io::closed, .err = Io::closed},
        // Ignored, SIGCHLD would have the kernel reap the child, and waitpid would find none.
        HostileSemaphoreCase{.name = "sem_contend_sigchld_ignored", .program = "sem_contend", .project = 105,
                             .ignored = {SIGCHLD},
                             .shown = parent_took + child_waits + child_got + parent_holds + parent_gives + parent_ends},
        // Both processes lose their lines: each reports it, and the child's status 1 is the
        // parent's too. The set is removed all the same.
        HostileSemaphoreCase{.name = "sem_contend_output_full", .program = "sem_contend", .project = 105,
                             .out = Io::file, .out_file = "/dev/full", .status = 1,
                             .report = "Error while writing output!: No space left on device\n"
                                       "Error while writing output!: No space left on device\n"}),
    case_name);

// --- failures before the value is set ------------------------------------------------------

struct EarlyFailureCase {
    const char* name;
    const char* program;
    int project;
};

class SemaphoreEarlyFailure : public SuiteTest, public ::testing::WithParamInterface<EarlyFailureCase> {};

TEST_P(SemaphoreEarlyFailure, UnsearchableDirectoryGivesNoKeyAndNoSet)
{
    SKIP_UNLESS_ROOT();
    const EarlyFailureCase& c = GetParam();
    fs::permissions(dir, static_cast<fs::perms>(0700));  // nobody may not search it
    Options options;
    options.in = Io::null;
    const Result result = run(setpriv, as_user(nobody, c.program, options));
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while computing key!: Permission denied\n");
    EXPECT_EQ(set_of(key(c.project)), -1);
}

TEST_P(SemaphoreEarlyFailure, SetThatCannotBeOpenedIsReportedAndLeftAsItWas)
{
    SKIP_UNLESS_ROOT();
    const EarlyFailureCase& c = GetParam();
    fs::permissions(dir, static_cast<fs::perms>(0711));
    // A set of the key that only its owner, root, may use.
    const int set = semget(key(c.project), 1, IPC_CREAT | 0600);
    ASSERT_NE(set, -1) << std::strerror(errno);
    set_value(set, 7);

    Options options;
    options.in = Io::null;
    const Result result = run(setpriv, as_user(nobody, c.program, options));
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error while creating semaphore!: Permission denied\n");
    EXPECT_EQ(set_of(key(c.project)), set);
    EXPECT_EQ(value_of(set), 7);
}

INSTANTIATE_TEST_SUITE_P(Programs, SemaphoreEarlyFailure,
    ::testing::Values(EarlyFailureCase{"sem_binary", "sem_binary", 103},
                      EarlyFailureCase{"sem_counting", "sem_counting", 104},
                      EarlyFailureCase{"sem_remove", "sem_remove", 110},
                      EarlyFailureCase{"sem_contend", "sem_contend", 105}),
    case_name);

}  // namespace
