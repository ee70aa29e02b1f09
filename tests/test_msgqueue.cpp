// msgq_create, msgq_perms, msgq_send, msgq_receive and msgq_wait: System V message queues keyed
// to the working directory, created, re-permissioned, filled, emptied and waited on by the real
// programs.
#include "harness.hpp"
#include "emulator.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace harness;

namespace {

class MessageQueues : public SuiteTest {};

// The record of the queue calls as the programs use it, with room for longer texts.
struct LargeMessage {
    long mtype;
    char mtext[200];
};

msqid_ds status_of(int queue)
{
    msqid_ds status{};
    EXPECT_EQ(msgctl(queue, IPC_STAT, &status), 0) << std::strerror(errno);
    return status;
}

unsigned mode_of(int queue) { return status_of(queue).msg_perm.mode & 0777u; }

// Puts messages of type 1 on the queue until not one more byte fits; returns how many.
int fill_queue(int queue)
{
    LargeMessage filler{1, {}};
    std::memset(filler.mtext, 'f', sizeof filler.mtext);
    int count = 0;
    for (const std::size_t size : {80u, 1u})
        while (msgsnd(queue, &filler, size, IPC_NOWAIT) == 0)
            ++count;
    EXPECT_EQ(errno, EAGAIN);
    return count;
}

// Takes every message off the queue, oldest first, as texts of their full length.
std::vector<std::string> drain_queue(int queue)
{
    std::vector<std::string> texts;
    LargeMessage message{};
    for (ssize_t n; (n = msgrcv(queue, &message, sizeof message.mtext, 0, IPC_NOWAIT)) >= 0;)
        texts.emplace_back(message.mtext, static_cast<std::size_t>(n));
    return texts;
}

// Waits, bounded, until the process sleeps inside a queue call (msgsnd or msgrcv): its own
// system call, or on i386, where the C library reaches it through the ipc multiplexer, ipc
// with the call's number there (MSGSND 11, MSGRCV 12) as its first argument.
bool sleeps_in_queue_call(pid_t pid, long call_number, unsigned long long ipc_call, milliseconds timeout = 30s)
{
    return eventually(timeout, [&] {
        if (sleeps_in(pid, {call_number}))
            return true;
#ifdef SYS_ipc
        const auto call = blocked_call(pid);
        return call && call->number == SYS_ipc && call->first_argument == ipc_call && process_state(pid) == 'S';
#else
        (void)ipc_call;
        return false;
#endif
    });
}
bool sleeps_in_msgsnd(pid_t pid) { return sleeps_in_queue_call(pid, SYS_msgsnd, 11); }
bool sleeps_in_msgrcv(pid_t pid) { return sleeps_in_queue_call(pid, SYS_msgrcv, 12); }

// Options of a program whose standard input holds the given text, then ends.
Options typed(std::string input)
{
    Options options;
    options.input.emplace(std::move(input));
    return options;
}

std::string send_output(key_t key, int queue)
{
    return "Key: " + std::to_string(key) + "\nMessage Queue id: " + std::to_string(queue) +
           "\n\nEnter message text\n";
}

std::string received(const std::string& text) { return "Message type: 1\n Message: " + text + "\n"; }

// --- keys ---------------------------------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* program;
    int project;
    std::string before, after;  // the first line around the key
};

class MessageQueueKeys : public SuiteTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MessageQueueKeys, PrintedKeyIsTheKeyOfTheWorkingDirectory)
{
    const KeyCase& c = GetParam();
    Options options;
    options.in = Io::null;
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(0));
    ASSERT_NE(key(c.project), -1);
    const auto printed = lines(result.out);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0], c.before + std::to_string(key(c.project)) + c.after);
    // The queue the program made is the one of that key.
    EXPECT_NE(msgget(key(c.project), 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Programs, MessageQueueKeys,
    ::testing::Values(
        KeyCase{"msgq_create", "msgq_create", 97, "The key of the message queue is ", " "},
        KeyCase{"msgq_perms", "msgq_perms", 1, "Key: ", ""},
        KeyCase{"msgq_send", "msgq_send", 101, "Key: ", ""}),
    case_name);

// A second working directory with keys of its own, made and cleaned up as a test's own.
class SecondDirectory : public SuiteTest {
public:
    SecondDirectory() { SetUp(); }
    ~SecondDirectory() override { TearDown(); }
    using SuiteTest::dir;
    using SuiteTest::key;

private:
    void TestBody() override {}
};

TEST_F(MessageQueues, TwoDirectoriesGiveTwoQueues)
{
    SecondDirectory other;
    ASSERT_FALSE(other.dir.empty());
    const Result first = run("msgq_send", typed("sent in the first directory\n"));
    Options options = typed("sent in the second directory\n");
    options.cwd = other.dir.string();
    const Result second = run("msgq_send", options);
    ASSERT_EQ(first.exit, exited(0));
    ASSERT_EQ(second.exit, exited(0));

    const int first_queue = msgget(key(101), 0);
    const int second_queue = msgget(other.key(101), 0);
    ASSERT_NE(first_queue, -1);
    ASSERT_NE(second_queue, -1);
    EXPECT_NE(key(101), other.key(101));
    EXPECT_NE(first_queue, second_queue);
    EXPECT_EQ(first.out, send_output(key(101), first_queue));
    EXPECT_EQ(second.out, send_output(other.key(101), second_queue));

    // Each receive finds the message sent in its own directory.
    Options receive_options;
    receive_options.cwd = other.dir.string();
    EXPECT_EQ(run("msgq_receive", receive_options).out, received("sent in the second directory"));
    EXPECT_EQ(run("msgq_receive").out, received("sent in the first directory"));
}

// --- msgq_create ----------------------------------------------------------------------------

TEST_F(MessageQueues, CreateSucceedsOnceThenPrintsMinusOne)
{
    const std::string key_line = "The key of the message queue is " + std::to_string(key(97)) + " ";
    const Result first = run("msgq_create");
    EXPECT_EQ(first.exit, exited(0));
    EXPECT_EQ(first.err, "");
    const int queue = msgget(key(97), 0);
    ASSERT_GE(queue, 0);
    EXPECT_EQ(lines(first.out), (std::vector<std::string>{key_line, "The message queue id is " + std::to_string(queue)}));
    EXPECT_EQ(mode_of(queue), 0777u);
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);

    // The exclusive creation fails now that the queue exists; the queue is left as it was.
    const Result second = run("msgq_create");
    EXPECT_EQ(second.exit, exited(0));
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(lines(second.out), (std::vector<std::string>{key_line, "The message queue id is -1"}));
    EXPECT_EQ(msgget(key(97), 0), queue);
    EXPECT_EQ(mode_of(queue), 0777u);
}

// --- msgq_send and msgq_receive -------------------------------------------------------------

TEST_F(MessageQueues, MessagesComeBackInTheOrderSent)
{
    const Result first = run("msgq_send", typed("first line\n"));
    const Result second = run("msgq_send", typed("second line\n"));
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1);
    for (const Result* sent : {&first, &second}) {
        EXPECT_EQ(sent->exit, exited(0));
        EXPECT_EQ(sent->out, send_output(key(101), queue));
        EXPECT_EQ(sent->err, "");
    }
    EXPECT_EQ(mode_of(queue), 0777u);
    EXPECT_EQ(status_of(queue).msg_qnum, 2u);

    for (const char* text : {"first line", "second line"}) {
        const Result taken = run("msgq_receive");
        EXPECT_EQ(taken.exit, exited(0));
        EXPECT_EQ(taken.out, received(text));
        EXPECT_EQ(taken.err, "");
    }
    // Neither program removes the queue.
    EXPECT_EQ(msgget(key(101), 0), queue);
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);
}

struct TextCase {
    const char* name;
    std::string input;    // standard input of msgq_send
    std::string text;     // the text that travels
};

class MessageText : public SuiteTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MessageText, TravelsWithItsNulAndIsPrintedWhole)
{
    const TextCase& c = GetParam();
    const Result sent = run("msgq_send", typed(c.input));
    EXPECT_EQ(sent.exit, exited(0));
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1);
    EXPECT_EQ(sent.out, send_output(key(101), queue));

    // One message whose text is the line and its NUL, nothing more.
    const msqid_ds status = status_of(queue);
    EXPECT_EQ(status.msg_qnum, 1u);
    EXPECT_EQ(status.msg_cbytes, c.text.size() + 1);

    const Result taken = run("msgq_receive");
    EXPECT_EQ(taken.exit, exited(0));
    EXPECT_EQ(taken.out, received(c.text));
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lines, MessageText,
    ::testing::Values(
        TextCase{"word", "hello\n", "hello"},
        TextCase{"blanks_kept", "  two  words\tand blanks  \n", "  two  words\tand blanks  "},
        TextCase{"exactly_79", std::string(79, 'q') + "\n", std::string(79, 'q')},
        TextCase{"over_long_cut_to_79", std::string(120, 'r') + "\n", std::string(79, 'r')},
        TextCase{"empty_line", "\n", ""},
        TextCase{"end_of_input", "", ""}),
    case_name);

// What the test puts on the queue of key 101 before msgq_receive runs.
struct ReceiveFailureCase {
    const char* name;
    bool queue_exists;
    long type;          // of the one message placed there; 0: none
    std::size_t bytes;  // its text length
    std::string report;
};

class ReceiveFailure : public SuiteTest, public ::testing::WithParamInterface<ReceiveFailureCase> {};

TEST_P(ReceiveFailure, IsReportedAndTakesNothing)
{
    const ReceiveFailureCase& c = GetParam();
    int queue = -1;
    LargeMessage placed{c.type, {}};
    std::memset(placed.mtext, 'x', sizeof placed.mtext);
    if (c.queue_exists) {
        queue = msgget(key(101), IPC_CREAT | 0777);
        ASSERT_NE(queue, -1) << std::strerror(errno);
        if (c.type != 0) {
            ASSERT_EQ(msgsnd(queue, &placed, c.bytes, IPC_NOWAIT), 0) << std::strerror(errno);
        }
    }

    const Result result = run("msgq_receive");
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.report);

    if (!c.queue_exists) {
        EXPECT_EQ(msgget(key(101), 0), -1) << "msgq_receive created a queue";
        return;
    }
    // A message that did not fit, or was not of type 1, is still there, whole.
    const auto left = drain_queue(queue);
    if (c.type == 0) {
        EXPECT_TRUE(left.empty());
    } else {
        EXPECT_EQ(left, std::vector<std::string>{std::string(placed.mtext, c.bytes)});
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveFailure,
    ::testing::Values(
        ReceiveFailureCase{"no_queue", false, 0, 0,
                           "Error while opening message queue!: No such file or directory\n"},
        ReceiveFailureCase{"empty_queue", true, 0, 0,
                           "Error while receiving message!: No message of desired type\n"},
        ReceiveFailureCase{"only_type_2", true, 2, 10,
                           "Error while receiving message!: No message of desired type\n"},
        ReceiveFailureCase{"type_1_of_81_bytes", true, 1, 81,
                           "Error while receiving message!: Argument list too long\n"},
        ReceiveFailureCase{"type_1_of_200_bytes", true, 1, 200,
                           "Error while receiving message!: Argument list too long\n"}),
    case_name);

TEST_F(MessageQueues, ReceivedTextWithoutNulStopsAtItsEightyBytes)
{
    // Another program may put a full 80 bytes of text with no NUL on the queue.
    const int queue = msgget(key(101), IPC_CREAT | 0777);
    ASSERT_NE(queue, -1);
    LargeMessage placed{1, {}};
    std::memset(placed.mtext, 'z', 80);
    std::memset(placed.mtext + 80, 'y', sizeof placed.mtext - 80);
    ASSERT_EQ(msgsnd(queue, &placed, 80, IPC_NOWAIT), 0) << std::strerror(errno);

    const Result result = run("msgq_receive");
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, received(std::string(80, 'z')));
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);
}

TEST_F(MessageQueues, SendOnAFullQueueWaitsUntilAReceiveMakesRoom)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    ASSERT_EQ(run("msgq_send", typed("sent before the queue filled up\n")).exit, exited(0));
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1);
    const int fillers = fill_queue(queue);

    Process sender = start("msgq_send", typed("waited for room\n"));
    ASSERT_TRUE(sleeps_in_msgsnd(sender.pid())) << "the send did not wait";
    sender.settle(200ms);
    EXPECT_TRUE(sender.running());

    // Taking the oldest message off makes room for the waiting one.
    EXPECT_EQ(run("msgq_receive").out, received("sent before the queue filled up"));
    EXPECT_EQ(sender.wait(), exited(0));
    EXPECT_EQ(sender.out(), send_output(key(101), queue));
    EXPECT_EQ(sender.err(), "");

    const auto left = drain_queue(queue);
    ASSERT_EQ(left.size(), static_cast<std::size_t>(fillers) + 1);
    EXPECT_EQ(left.back(), std::string("waited for room") + '\0');
}

TEST_F(MessageQueues, QueueRemovedWhileTheSendWaitsIsReported)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    const int queue = msgget(key(101), IPC_CREAT | 0777);
    ASSERT_NE(queue, -1);
    fill_queue(queue);

    Process sender = start("msgq_send", typed("never sent\n"));
    ASSERT_TRUE(sleeps_in_msgsnd(sender.pid())) << "the send did not wait";
    ASSERT_EQ(msgctl(queue, IPC_RMID, nullptr), 0);

    EXPECT_EQ(sender.wait(), exited(1));
    ASSERT_TRUE(sender.wait_out_closed());
    // The program returns, so its prompt lines reach the pipe as well.
    EXPECT_EQ(sender.out(), send_output(key(101), queue));
    EXPECT_EQ(sender.err(), "Error while sending message!: Identifier removed\n");
}

TEST_F(MessageQueues, QueueThatCannotBeOpenedIsReportedWithoutAskingForTheLine)
{
    SKIP_UNLESS_ROOT();
    // A queue of the key that only its owner, root, may use.
    const int queue = msgget(key(101), IPC_CREAT | 0600);
    ASSERT_NE(queue, -1);
    fs::permissions(dir, static_cast<fs::perms>(0711));

    const Result result = run(setpriv, as_user(nobody, "msgq_send", typed("never sent\n")));
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "Key: " + std::to_string(key(101)) + "\nMessage Queue id: -1\n\n");
    EXPECT_EQ(result.err, "Error while creating message queue!: Permission denied\n");
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);
}

// --- msgq_wait --------------------------------------------------------------------------------

std::string wait_output(key_t key, int queue)
{
    return "Key: " + std::to_string(key) + "\nMessage Queue id: " + std::to_string(queue) +
           "\n\nWaiting for a message of type 1\n";
}

// Started first, it makes the queue (with msgq_send's mode) and sleeps in msgrcv until
// msgq_send puts the line on it; then it prints the message and ends. The queue stays, empty.
TEST_F(MessageQueues, WaitSleepsInTheReceiveUntilTheSendArrives)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    Process waiting = start("msgq_wait");
    ASSERT_TRUE(sleeps_in_msgrcv(waiting.pid())) << "the receive did not wait";
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1) << "msgq_wait made no queue";
    EXPECT_EQ(mode_of(queue), 0777u);
    waiting.settle(200ms);
    EXPECT_TRUE(waiting.running());

    const Result sent = run("msgq_send", typed("for the one who waits\n"));
    EXPECT_EQ(sent.exit, exited(0));
    EXPECT_EQ(sent.out, send_output(key(101), queue));

    EXPECT_EQ(waiting.wait(), exited(0));
    ASSERT_TRUE(waiting.wait_out_closed());
    EXPECT_EQ(waiting.out(), wait_output(key(101), queue) + received("for the one who waits"));
    EXPECT_EQ(waiting.err(), "");
    EXPECT_EQ(msgget(key(101), 0), queue);
    EXPECT_EQ(status_of(queue).msg_qnum, 0u);
}

// A message already on the queue is taken at once, the oldest of type 1 first.
TEST_F(MessageQueues, WaitTakesAMessageAlreadyThereAtOnce)
{
    ASSERT_EQ(run("msgq_send", typed("sent first\n")).exit, exited(0));
    ASSERT_EQ(run("msgq_send", typed("sent second\n")).exit, exited(0));
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1);

    const Result result = run("msgq_wait");
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out, wait_output(key(101), queue) + received("sent first"));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(drain_queue(queue), std::vector<std::string>{std::string("sent second") + '\0'});
}

TEST_F(MessageQueues, QueueRemovedWhileTheReceiveWaitsIsReported)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    Process waiting = start("msgq_wait");
    ASSERT_TRUE(sleeps_in_msgrcv(waiting.pid())) << "the receive did not wait";
    const int queue = msgget(key(101), 0);
    ASSERT_NE(queue, -1);
    ASSERT_EQ(msgctl(queue, IPC_RMID, nullptr), 0);

    EXPECT_EQ(waiting.wait(), exited(1));
    ASSERT_TRUE(waiting.wait_out_closed());
    EXPECT_EQ(waiting.err(), "Error while receiving message!: Identifier removed\n");
    // The immediate exit drops the lines still in the buffer of a pipe.
    EXPECT_EQ(waiting.out(), "");
}

// --- hostile start-up ----------------------------------------------------------------------

// The text of a message as msgq_send sends it: the line and its NUL.
std::string with_nul(const std::string& line) { return line + '\0'; }

// A queue program started as a careless parent can leave it: standard descriptors closed,
// standard input a directory or an empty non-blocking pipe, standard output a full device.
struct HostileQueueCase {
    const char* name = "";
    const char* program = "";
    int project = 101;                        // of the queue the program uses
    std::vector<std::string> sent_before{};   // lines a real msgq_send puts on the queue first
    Io in = Io::pipe, out = Io::pipe, err = Io::pipe;
    bool in_directory = false;                // standard input is the test's directory
    const char* out_file = "";                // for out == Io::file
    bool nonblocking_in = false;
    std::optional<std::string> input{};       // none: the stdin pipe stays open and empty
    int status = 0;
    std::string report{};                     // on standard error, when that is a pipe
    std::vector<std::string> left{};          // the queue's texts afterwards, oldest first
};

class MessageQueueHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileQueueCase> {};

TEST_P(MessageQueueHostileStart, NoMessageIsLostInSilenceOrMadeUp)
{
    const HostileQueueCase& c = GetParam();
    for (const std::string& line : c.sent_before)
        ASSERT_EQ(run("msgq_send", typed(line + "\n")).exit, exited(0));

    Options options;
    options.in = c.in_directory ? Io::file : c.in;
    options.in_file = dir.string();
    options.out = c.out;
    options.out_file = c.out_file;
    options.err = c.err;
    options.nonblocking_in = c.nonblocking_in;
    options.input = c.input;
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(c.status));
    if (c.err == Io::pipe) {
        EXPECT_EQ(result.err, c.report);
    }

    const int queue = msgget(key(c.project), 0);
    ASSERT_NE(queue, -1) << "no queue of the program's key";
    // The prompt comes before the line is read, and reaches the pipe with a status 1 as well.
    if (c.out == Io::pipe && std::string_view(c.program) == "msgq_send") {
        EXPECT_EQ(result.out, send_output(key(c.project), queue));
    }
    EXPECT_EQ(status_of(queue).msg_qnum, c.left.size());
    EXPECT_EQ(drain_queue(queue), c.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageQueueHostileStart,
    ::testing::Values(
        // The message is taken off the queue before the output fails: no longer in silence.
        HostileQueueCase{.name = "receive_output_full", .program = "msgq_receive",
                         .sent_before = {"taken and lost", "left for later"},
                         .out = Io::file, .out_file = "/dev/full",
                         .status = 1, .report = "Error while writing output!: No space left on device\n",
                         .left = {with_nul("left for later")}},
        HostileQueueCase{.name = "receive_output_closed", .program = "msgq_receive",
                         .sent_before = {"taken unseen"}, .out = Io::closed},
        // An input that cannot be read is no empty line: nothing is sent.
        HostileQueueCase{.name = "send_input_directory", .program = "msgq_send", .in_directory = true,
                         .status = 1, .report = "Error while reading input!: Is a directory\n"},
        HostileQueueCase{.name = "send_input_nonblocking_and_empty", .program = "msgq_send",
                         .nonblocking_in = true,
                         .status = 1, .report = "Error while reading input!: Resource temporarily unavailable\n"},
        // A closed standard input reads as an empty one: the empty text is sent.
        HostileQueueCase{.name = "send_input_closed", .program = "msgq_send", .in = Io::closed,
                         .left = {with_nul("")}},
        HostileQueueCase{.name = "send_output_closed", .program = "msgq_send", .out = Io::closed,
                         .input = "sent unseen\n", .left = {with_nul("sent unseen")}},
        HostileQueueCase{.name = "create_all_closed", .program = "msgq_create", .project = 97,
                         .in = Io::closed, .out = Io::closed, .err = Io::closed},
        HostileQueueCase{.name = "wait_output_full", .program = "msgq_wait",
                         .sent_before = {"taken and lost", "left for later"},
                         .out = Io::file, .out_file = "/dev/full",
                         .status = 1, .report = "Error while writing output!: No space left on device\n",
                         .left = {with_nul("left for later")}},
        HostileQueueCase{.name = "wait_all_closed", .program = "msgq_wait", .sent_before = {"taken unseen"},
                         .in = Io::closed, .out = Io::closed, .err = Io::closed}),
    case_name);

// --- msgq_perms ----------------------------------------------------------------------------

std::string perms_output(key_t key, int queue)
{
    return "Key: " + std::to_string(key) + "\nMessage Queue Identifier: " + std::to_string(queue) +
           "\n\nPress enter to change the permissions!\n";
}

TEST_F(MessageQueues, PermsChangeTo0577WhenEnterIsPressed)
{
    Options options;
    options.in = options.out = Io::terminal;
    options.echo = false;
    Process program = start("msgq_perms", options);
    ASSERT_TRUE(program.wait_for_out("Press enter to change the permissions!\n"));
    const int queue = msgget(key(1), 0);
    ASSERT_NE(queue, -1);
    EXPECT_EQ(program.out(), perms_output(key(1), queue));

    // Until Enter, the queue keeps the mode it was created with: its owner's alone.
    program.settle(200ms);
    EXPECT_TRUE(program.running());
    const msqid_ds before = status_of(queue);
    EXPECT_EQ(before.msg_perm.mode & 0777u, 0700u);

    program.type_line("");
    EXPECT_EQ(program.wait(), exited(0));
    // Only the mode changed.
    const msqid_ds after = status_of(queue);
    EXPECT_EQ(after.msg_perm.mode & 0777u, 0577u);
    EXPECT_EQ(after.msg_perm.uid, before.msg_perm.uid);
    EXPECT_EQ(after.msg_perm.gid, before.msg_perm.gid);
    EXPECT_EQ(after.msg_qbytes, before.msg_qbytes);

    // The system's listing shows the new permissions.
    char key_text[16];
    std::snprintf(key_text, sizeof key_text, "0x%08x", static_cast<unsigned>(key(1)));
    bool listed = false;
    for (const auto& line : lines(shell("ipcs -q")))
        if (line.find(key_text) == 0)
            listed = line.find(" 577 ") != std::string::npos;
    EXPECT_TRUE(listed) << shell("ipcs -q");
}

TEST_F(MessageQueues, PermsAtEndOfInputChangeWithoutWaiting)
{
    Options options;
    options.in = Io::null;
    const Result result = run("msgq_perms", options);
    EXPECT_EQ(result.exit, exited(0));
    const int queue = msgget(key(1), 0);
    ASSERT_NE(queue, -1);
    EXPECT_EQ(result.out, perms_output(key(1), queue));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(mode_of(queue), 0577u);
}

TEST_F(MessageQueues, PermsSecondUnprivilegedRunPrintsMinusOneAndLeavesTheMode)
{
    SKIP_UNLESS_ROOT();
    fs::permissions(dir, static_cast<fs::perms>(0755));
    Options options;
    options.in = Io::null;

    const Result first = run(setpriv, as_user(nobody, "msgq_perms", options));
    EXPECT_EQ(first.exit, exited(0));
    const int queue = msgget(key(1), 0);
    ASSERT_NE(queue, -1);
    EXPECT_EQ(first.out, perms_output(key(1), queue));
    EXPECT_EQ(status_of(queue).msg_perm.uid, nobody);
    EXPECT_EQ(mode_of(queue), 0577u);

    // 0577 denies its owner the write permission that opening with 0700 asks for; the
    // change that follows is refused, and that is reported instead of a silent success.
    const Result second = run(setpriv, as_user(nobody, "msgq_perms", options));
    EXPECT_EQ(second.exit, exited(1));
    EXPECT_EQ(second.out, perms_output(key(1), -1));
    EXPECT_EQ(second.err, "Error while changing permissions!: Invalid argument\n");
    EXPECT_EQ(msgget(key(1), 0), queue);
    EXPECT_EQ(mode_of(queue), 0577u);
}

}  // namespace
