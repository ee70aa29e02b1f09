// server and client: one greeting and one acknowledgement over a local stream socket whose
// file is named by the two bytes 0x0D 0xE6. Each side is also checked against a peer written
// here with plain socket calls, so the bytes each program speaks are seen as they are.
#include "harness.hpp"
#include "call_forms.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace harness;

namespace {

const std::string socket_name = "\x0d\xe6";
const std::string greeting("Hello server\n\0\0\0\0", 17);
const std::string acknowledgement("Ack from Server\n\0", 17);
const std::string server_output = "Message from the client is \nHello server\n\n";
const std::string client_output = "Message from the server is\nAck from Server\n\n";

// A socket descriptor that closes itself.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() { close(); }
    int fd() const { return fd_; }
    void close()
    {
        if (fd_ >= 0)
            ::close(std::exchange(fd_, -1));
    }

private:
    int fd_;
};

sockaddr_un address_of(const fs::path& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        throw std::runtime_error("socket path too long: " + text);
    text.copy(address.sun_path, text.size());
    return address;
}

Socket connect_to(const fs::path& path)
{
    Socket s(socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = address_of(path);
    if (connect(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1)
        return Socket();
    return s;
}

Socket listen_at(const fs::path& path)
{
    Socket s(socket(AF_UNIX, SOCK_STREAM, 0));
    const sockaddr_un address = address_of(path);
    if (bind(s.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == -1 || listen(s.fd(), 5) == -1)
        throw std::runtime_error(std::string("cannot listen: ") + strerror(errno));
    return s;
}

// Waits, bounded, until fd is readable (or at its end).
bool readable(int fd, milliseconds timeout)
{
    pollfd ready{fd, POLLIN, 0};
    return ::poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
}

Socket accept_from(const Socket& listener, milliseconds timeout = 30s)
{
    if (!readable(listener.fd(), timeout))
        return Socket();
    return Socket(accept(listener.fd(), nullptr, nullptr));
}

// Reads until `count` bytes, the end of the stream, or the timeout.
std::string receive(int fd, std::size_t count, milliseconds timeout = 30s)
{
    std::string bytes;
    bool ended = false;
    eventually(timeout, [&] {
        while (!ended && bytes.size() < count && readable(fd, 0ms)) {
            char buffer[256];
            const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (n <= 0)
                ended = true;
            else
                bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return ended || bytes.size() >= count;
    });
    return bytes;
}

// True when the peer has closed its end (and nothing more came) within the timeout. A peer
// that leaves unread bytes behind resets the connection instead.
bool at_end(int fd, milliseconds timeout = 30s)
{
    char byte;
    if (!readable(fd, timeout))
        return false;
    const ssize_t n = read(fd, &byte, 1);
    return n == 0 || (n == -1 && errno == ECONNRESET);
}

// Whether the process holds a local socket that listens. Its descriptors name their sockets
// by inode ("socket:[INODE]"), and /proc/net/unix flags a listening one with __SO_ACCEPTCON.
// A file of the socket's name is not enough: it appears with bind, before listen.
bool listens(pid_t pid)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.starts_with("socket:[") && target.ends_with("]"))
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::istringstream table(read_file("/proc/net/unix"));
    std::string line;
    std::getline(table, line);  // the header: Num RefCount Protocol Flags Type St Inode Path
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string number, references, protocol, flags, type, state, inode;
        constexpr unsigned long accepts_connections = 0x10000;  // __SO_ACCEPTCON
        if (fields >> number >> references >> protocol >> flags >> type >> state >> inode && inodes.count(inode) != 0 &&
            (std::stoul(flags, nullptr, 16) & accepts_connections) != 0)
            return true;
    }
    return false;
}

void send_all(int fd, const std::string& bytes)
{
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

class Sockets : public SuiteTest {
protected:
    fs::path socket_file() const { return dir / socket_name; }

    // Starts server and waits until it listens (or has ended).
    Process start_server(Options options = without_input())
    {
        Process server = start("server", options);
        eventually(30s, [&] { return listens(server.pid()) || !server.running(); });
        return server;
    }

    Result run_client(const fs::path& cwd = {})
    {
        Options options = without_input();
        options.cwd = cwd.string();
        return run("client", options);
    }

    static Options without_input()
    {
        Options options;
        options.in = Io::null;
        return options;
    }
};

TEST_F(Sockets, FullExchangeLeavesTheSocketFileBehind)
{
    Process server = start_server();
    // It waits for a client, silently.
    server.settle(200ms);
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.out(), "");

    const Result client = run_client();
    EXPECT_EQ(client.exit, exited(0));
    EXPECT_EQ(client.out, client_output);
    EXPECT_EQ(client.err, "");
    EXPECT_EQ(server.wait(), exited(0));
    ASSERT_TRUE(server.wait_out_closed());
    EXPECT_EQ(server.out(), server_output);
    EXPECT_EQ(server.err(), "");

    // The one file left: a socket named by the two bytes.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{socket_name});
    EXPECT_EQ(fs::symlink_status(socket_file()).type(), fs::file_type::socket);
}

TEST_F(Sockets, BindsAndConnectsWithTheSixteenByteRecord)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();

    auto traced = [&](const std::string& program, const std::string& calls) {
        Options options;
        options.in = Io::null;
        options.args = {"-o", (dir / ("trace." + program)).string(), "-e", "trace=" + calls, program_path(program)};
        return start(strace, options);
    };
    auto calls_of = [&](const std::string& program) {
        std::ifstream file(dir / ("trace." + program));
        std::vector<std::string> calls;
        for (std::string line; std::getline(file, line);)
            if (line.rfind("+++", 0) != 0)
                calls.push_back(common_form(line.substr(0, line.find(") ") + 1)));
        return calls;
    };
    Process server = traced("server", "socket,bind,listen,?accept,accept4");
    // The server is strace's child.
    ASSERT_TRUE(eventually(30s, [&] {
        const auto children = children_of(server.pid());
        return std::any_of(children.begin(), children.end(), listens);
    })) << "the server does not listen";
    Process client = traced("client", "socket,connect");
    EXPECT_EQ(client.wait(), exited(0));
    EXPECT_EQ(server.wait(), exited(0));

    // The family is the local one and the name ends at the first zero byte of the address
    // field: strace shows the name as the two bytes, octal 015 and 346.
    EXPECT_EQ(calls_of("server"), (std::vector<std::string>{
                                      "socket(AF_UNIX, SOCK_STREAM, 0)",
                                      R"(bind(3, {sa_family=AF_UNIX, sun_path="\r\346"}, 16))",
                                      "listen(3, 5)",
                                      "accept(3, {sa_family=AF_UNIX}, [16 => 2])",
                                  }));
    EXPECT_EQ(calls_of("client"), (std::vector<std::string>{
                                      "socket(AF_UNIX, SOCK_STREAM, 0)",
                                      R"(connect(3, {sa_family=AF_UNIX, sun_path="\r\346"}, 16))",
                                  }));
}

// --- server against a client written here --------------------------------------------------

struct ClientCase {
    const char* name;
    std::optional<std::string> sent;  // nothing: the client leaves without writing
    std::string printed;              // the received text as the server shows it
};

class ServerWithOurClient : public Sockets, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ServerWithOurClient, PrintsTheTextUpToItsNulAndAcknowledges)
{
    const ClientCase& c = GetParam();
    Process server = start_server();
    Socket client = connect_to(socket_file());
    ASSERT_GE(client.fd(), 0) << strerror(errno);

    if (c.sent) {
        send_all(client.fd(), *c.sent);
        // Seventeen bytes in one write, then the server closes the connection by ending.
        EXPECT_EQ(receive(client.fd(), 100), acknowledgement);
        EXPECT_TRUE(at_end(client.fd()));
    } else {
        client.close();  // the acknowledgement then finds no reader: no SIGPIPE may end the server
    }
    EXPECT_EQ(server.wait(), exited(0));
    ASSERT_TRUE(server.wait_out_closed());
    EXPECT_EQ(server.out(), "Message from the client is \n" + c.printed + "\n");
    EXPECT_EQ(server.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Clients, ServerWithOurClient,
    ::testing::Values(
        ClientCase{"greeting", greeting, "Hello server\n"},
        ClientCase{"bytes_after_the_nul_never_show", std::string("Hi\n\0XYZ", 7), "Hi\n"},
        ClientCase{"one_read_of_at_most_80_bytes", std::string(100, 'a'), std::string(80, 'a')},
        ClientCase{"leaves_without_writing", std::nullopt, ""}),
    case_name);

// --- client against a server written here ---------------------------------------------------

struct ServerCase {
    const char* name;
    std::optional<std::string> answer;  // nothing: the server closes without answering
    std::string printed;                // the received text as the client shows it
};

class ClientWithOurServer : public Sockets, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ClientWithOurServer, GreetsThenPrintsTheAnswerUpToItsNul)
{
    const ServerCase& c = GetParam();
    Socket listener = listen_at(socket_file());
    Options options;
    options.in = Io::null;
    Process client = start("client", options);

    Socket connection = accept_from(listener);
    ASSERT_GE(connection.fd(), 0) << "the client did not connect";
    EXPECT_EQ(receive(connection.fd(), 17), greeting);
    // One write only, and the client now waits for the answer.
    EXPECT_FALSE(readable(connection.fd(), 200ms));
    EXPECT_TRUE(client.running());
    EXPECT_EQ(client.out(), "");

    if (c.answer)
        send_all(connection.fd(), *c.answer);
    connection.close();
    EXPECT_EQ(client.wait(), exited(0));
    ASSERT_TRUE(client.wait_out_closed());
    EXPECT_EQ(client.out(), "Message from the server is\n" + c.printed + "\n");
    EXPECT_EQ(client.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Servers, ClientWithOurServer,
    ::testing::Values(
        ServerCase{"acknowledgement", acknowledgement, "Ack from Server\n"},
        ServerCase{"bytes_after_the_nul_never_show", std::string("Ok\n\0JUNK", 8), "Ok\n"},
        ServerCase{"closes_without_answering", std::nullopt, ""}),
    case_name);

// --- failures -----------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    std::string program;
    bool stale_file;           // a socket file without a listener is there
    std::vector<std::pair<int, rlim_t>> limits;
    std::string report;
};

class SocketFailure : public Sockets, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SocketFailure, IsReportedWithStatusOneWithoutWaiting)
{
    const FailureCase& c = GetParam();
    if (c.stale_file)
        listen_at(socket_file());  // closed at once: the file stays, nobody listens
    Options options;
    options.in = Io::null;
    options.limits = c.limits;
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.report);
    // The programs never remove the socket file, nor make one when they fail.
    EXPECT_EQ(fs::exists(fs::symlink_status(socket_file())), c.stale_file || c.program == "server");
}

INSTANTIATE_TEST_SUITE_P(Failures, SocketFailure,
    ::testing::Values(
        FailureCase{"server_with_a_stale_socket_file", "server", true, {},
                    "Error while binding socket!: Address already in use\n"},
        // Descriptors 0 to 2, the listening socket and no room for the connection.
        FailureCase{"server_without_a_descriptor_to_accept", "server", false, {{RLIMIT_NOFILE, 4}},
                    "Error while accepting connection!: Too many open files\n"},
        FailureCase{"client_without_a_socket_file", "client", false, {},
                    "Error while connecting to server!: No such file or directory\n"},
        FailureCase{"client_with_a_stale_socket_file", "client", true, {},
                    "Error while connecting to server!: Connection refused\n"}),
    case_name);

TEST_F(Sockets, StaleSocketFileLeftByAnEarlierExchangeStopsTheNextServer)
{
    Process first = start_server();
    ASSERT_EQ(run_client().out, client_output);
    ASSERT_EQ(first.wait(), exited(0));

    const Result second = run("server");
    EXPECT_EQ(second.exit, exited(1));
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "Error while binding socket!: Address already in use\n");
}

TEST_F(Sockets, ClientInAnotherDirectoryNeverReachesTheServer)
{
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    Process server = start_server();

    const Result stranger = run_client(elsewhere);
    EXPECT_EQ(stranger.exit, exited(1));
    EXPECT_EQ(stranger.out, "");
    EXPECT_EQ(stranger.err, "Error while connecting to server!: No such file or directory\n");
    server.settle(200ms);
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.out(), "");

    // The server is still waiting for its one client, which comes from its own directory.
    EXPECT_EQ(run_client().out, client_output);
    EXPECT_EQ(server.wait(), exited(0));
    ASSERT_TRUE(server.wait_out_closed());
    EXPECT_EQ(server.out(), server_output);
}

// --- hostile start-up state ------------------------------------------------------------------

enum class Start { stdout_closed, stdout_full };

struct HostileCase {
    const char* name;
    std::string program;  // started so; its partner starts plainly
    Start start;
    Exit exit;
    std::string err;
};

class SocketHostileStart : public Sockets, public ::testing::WithParamInterface<HostileCase> {};

// Closed, standard output would be the socket's descriptor; on a full device the printed
// lines would be lost with status 0. Either way the partner's side of the exchange stays
// whole.
TEST_P(SocketHostileStart, ReportsLostOutputAndLeavesThePartnerItsExchange)
{
    const HostileCase& c = GetParam();
    Options hostile = without_input();
    if (c.start == Start::stdout_closed) {
        hostile.out = Io::closed;
    } else {
        hostile.out = Io::file;
        hostile.out_file = "/dev/full";
    }
    const bool is_server = c.program == "server";
    Process server = start_server(is_server ? hostile : without_input());
    Process client = start("client", is_server ? without_input() : hostile);
    Process& subject = is_server ? server : client;
    Process& partner = is_server ? client : server;

    EXPECT_EQ(subject.wait(30s), c.exit);
    EXPECT_EQ(subject.err(), c.err);
    EXPECT_EQ(partner.wait(30s), exited(0));
    ASSERT_TRUE(partner.wait_out_closed(30s));
    EXPECT_EQ(partner.out(), is_server ? client_output : server_output);
    EXPECT_EQ(partner.err(), "");
}

const std::string output_lost = "Error while writing output!: No space left on device\n";

INSTANTIATE_TEST_SUITE_P(Starts, SocketHostileStart,
    ::testing::Values(
        HostileCase{"server_stdout_closed", "server", Start::stdout_closed, exited(0), ""},
        HostileCase{"server_stdout_full", "server", Start::stdout_full, exited(1), output_lost},
        HostileCase{"client_stdout_full", "client", Start::stdout_full, exited(1), output_lost}),
    case_name);

// Started with standard output closed, the client's socket would take descriptor 1 and its
// printed lines would follow the greeting into the connection when it ends.
TEST_F(Sockets, ClientWithStdoutClosedSendsOnlyItsGreeting)
{
    Socket listener = listen_at(socket_file());
    Options options = without_input();
    options.out = Io::closed;
    Process client = start("client", options);

    Socket connection = accept_from(listener, 30s);
    ASSERT_GE(connection.fd(), 0) << "the client did not connect";
    EXPECT_EQ(receive(connection.fd(), greeting.size(), 30s), greeting);
    send_all(connection.fd(), acknowledgement);
    EXPECT_EQ(receive(connection.fd(), 1000, 30s), "");  // up to the end of the stream: nothing more
    EXPECT_EQ(client.wait(30s), exited(0));
    EXPECT_EQ(client.err(), "");
}

// The client writes its greeting right after connect. strace stops it as connect returns
// (it sends the client SIGSTOP there), while the test, as the server, accepts the connection
// and closes it; continued, the client greets a connection that has no reader any more.
// SIGPIPE ends the client as it always did; ignored (the disposition survives exec, strace's
// too), the failed write is reported.
TEST_F(Sockets, ClientGreetingAServerThatHasClosedDiesBySigpipeOrReportsIt)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();
    struct Round {
        bool sigpipe_ignored;
        Exit exit;
        std::string err;
    };
    for (const Round& round : {Round{false, killed_by(SIGPIPE), ""},
                               Round{true, exited(1), "Error while writing to socket!: Broken pipe\n"}}) {
        SCOPED_TRACE(round.sigpipe_ignored ? "SIGPIPE ignored" : "SIGPIPE at its default");
        fs::remove(socket_file());
        Socket listener = listen_at(socket_file());
        Options options = without_input();
        options.args = {"-qq", "-o", "/dev/null", "-e", "inject=connect:signal=SIGSTOP", program_path("client")};
        if (round.sigpipe_ignored)
            options.ignored_signals = {SIGPIPE};
        Process tracer = start(strace, options);

        Socket connection = accept_from(listener);
        ASSERT_GE(connection.fd(), 0) << "the client did not connect";
        ASSERT_FALSE(readable(connection.fd(), 0ms)) << "the greeting came before the close: connect was not held";
        connection.close();
        // The client, strace's child, is continued each time it is found stopped, until it
        // ends. Besides the stop after connect ('t' under strace, 'T' without), strace halts it
        // briefly at each of its calls; a SIGCONT that meets such a halt is delivered when the
        // client goes on, and does nothing.
        const bool ended = eventually(30s, [&] {
            for (const pid_t client : children_of(tracer.pid()))
                if (const char state = process_state(client); state == 't' || state == 'T')
                    kill(client, SIGCONT);
            return tracer.poll().has_value();
        });
        ASSERT_TRUE(ended) << "the client was not continued";
        EXPECT_EQ(tracer.wait(), round.exit);
        EXPECT_EQ(tracer.err(), round.err);
        EXPECT_EQ(tracer.out(), "");
    }
}

}  // namespace
