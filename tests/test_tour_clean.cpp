// tour: --clean, --again and --clean --all, and what the tour refuses to touch: links and
// folders of another user, folders it did not make, objects another user created.
#include "tour_fixture.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace {

using namespace tour_test;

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
        ASSERT_TRUE(eventually(20s, [&] { return is_named_pipe(where / fifo); })) << first << " made no " << fifo;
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
        ASSERT_TRUE(eventually(20s, [&] { return fs::is_socket(dir / socket_name); }));
        // The file comes with bind, a moment before listen: a client may be refused once.
        EXPECT_TRUE(eventually(20s, [&] { return run("client").exit == exited(0); }));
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
        ASSERT_TRUE(eventually(20s, [&] { return set_exists(key(110)); }));
        remover.signal(SIGKILL);
        remover.wait();
    }

    // Decoys: a regular file with a FIFO's name, a queue of another identifier, and the
    // same kinds of leftovers in another directory.
    const std::string decoy_text = "a regular file, not a FIFO\n";
    std::ofstream(dir / "myfifo") << decoy_text;
    const int other_queue = msgget(key(102), IPC_CREAT | 0600);
    ASSERT_NE(other_queue, -1) << strerror(errno);
    KeyedDirectory other(dir);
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
        EXPECT_NE(result.out.find(key_words(key(id)) + ", project identifier " + std::to_string(id) + ","),
                  std::string::npos)
            << id;
    }
    for (int id : {103, 104, 110}) {
        EXPECT_FALSE(set_exists(key(id))) << "semaphore set " << id;
        EXPECT_NE(result.out.find(key_words(key(id)) + ", project identifier " + std::to_string(id) + ","),
                  std::string::npos)
            << id;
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

// An object that two programs make is one leftover: msgq_wait, started before msgq_send, makes
// the queue msgq_send would have made; --clean removes it once and names both. A sem_contend
// killed while its child waits leaves its set, which only a whole run removes.
TEST_F(Tour, CleanRemovesAnObjectOfTwoMakersOnceAndAnInterruptedContendersSet)
{
    ASSERT_EQ(run("msgq_send", [] {
        Options typed;
        typed.input = "taken by the waiting one\n";
        return typed;
    }()).exit, exited(0));
    ASSERT_EQ(run("msgq_wait").exit, exited(0));
    ASSERT_TRUE(queue_exists(key(101)));
    {
        Process contender = start("sem_contend");
        ASSERT_TRUE(eventually(20s, [&] { return set_exists(key(105)) && semctl(semget(key(105), 0, 0), 0, GETNCNT) == 1; }));
        for (const pid_t child : children_of(contender.pid()))
            kill(child, SIGKILL);
        contender.signal(SIGKILL);
        contender.wait();
    }
    ASSERT_TRUE(set_exists(key(105)));

    const Result result = tour({"--clean", dir.string()});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_EQ(lines(result.out),
              (std::vector<std::string>{"tour: removed message queue of key " + key_words(key(101)) +
                                            ", project identifier 101, made by msgq_send, msgq_wait",
                                        "tour: removed semaphore set of key " + key_words(key(105)) +
                                            ", project identifier 105, made by sem_contend"}))
        << result.out;
    EXPECT_FALSE(queue_exists(key(101)));
    EXPECT_FALSE(set_exists(key(105)));
}

// The lesson of a second run: --again runs in the last scratch directory, where the queue
// made the first time is still there. --clean --all removes every scratch directory the tour
// made, with what the programs left keyed to it, and nothing else.
TEST_F(Tour, AgainRunsInTheLastScratchDirectoryAndCleanAllRemovesThemAll)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    Result first = tour({"msgq_create"});
    ASSERT_EQ(first.exit, exited(0)) << first.out << first.err;
    const fs::path scratch = scratch_of(first.out);
    ASSERT_EQ(scratch.parent_path(), dir) << first.out;
    const key_t queue_key = ftok(scratch.c_str(), 97);
    // The key as the program prints it, and as ipcs shows it beside it.
    EXPECT_NE(first.out.find("The key of the message queue is " + std::to_string(queue_key)), std::string::npos)
        << first.out;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(queue_key));
    EXPECT_NE(first.out.find(std::string(hex) + " as ipcs shows it, " + std::to_string(queue_key) +
                             " as the program prints it"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("project identifier 97"), std::string::npos) << first.out;
    EXPECT_EQ(first.out.find("The message queue id is -1"), std::string::npos) << first.out;
    const int queue = msgget(queue_key, 0);
    ASSERT_NE(queue, -1);

    const Result again = tour({"--again", "msgq_create"});
    EXPECT_EQ(again.exit, exited(0)) << again.err;
    EXPECT_EQ(scratch_of(again.out), scratch) << again.out;
    EXPECT_NE(again.out.find("The message queue id is -1\n"), std::string::npos) << again.out;

    const Result other = tour({"fifo_mknod"});
    const fs::path other_scratch = scratch_of(other.out);
    ASSERT_TRUE(is_named_pipe(other_scratch / "myfifo_by_mknod_systemCall")) << other.out;
    // Decoys: directories of the same look that the tour did not make, one of them with a
    // program's name and notes inside, and a link to a scratch directory.
    const std::vector<std::string> decoys{"syswalk-notes.abcdef", "syswalk-Ab12Cd", "syswalk-msgq_create",
                                          "syswalk-pipes.backup"};
    for (const auto& name : decoys)
        fs::create_directory(dir / name);
    std::ofstream(dir / "syswalk-pipes.backup" / "notes") << "my notes\n";
    const fs::path kept = dir / "kept";
    fs::create_directory(kept);
    std::ofstream(kept / ".syswalk") << "a marker\n";
    fs::create_directory_symlink(kept, dir / "syswalk-link.abcdef");

    const Result cleaned = tour({"--clean", "--all"});
    EXPECT_EQ(cleaned.exit, exited(0)) << cleaned.out << cleaned.err;
    EXPECT_FALSE(fs::exists(scratch));
    EXPECT_FALSE(fs::exists(other_scratch));
    EXPECT_FALSE(queue_id_exists(queue));
    EXPECT_NE(cleaned.out.find("tour: removed the scratch directory " + scratch.string() + "\n"), std::string::npos)
        << cleaned.out;
    for (const auto& name : decoys)
        EXPECT_TRUE(fs::is_directory(dir / name)) << name;
    EXPECT_EQ(read_file(dir / "syswalk-pipes.backup" / "notes"), "my notes\n");
    EXPECT_TRUE(fs::is_symlink(dir / "syswalk-link.abcdef"));
    EXPECT_TRUE(fs::exists(kept / ".syswalk"));
    // Nothing is left for --again.
    const Result late = tour({"--again", "msgq_create"});
    EXPECT_EQ(late.exit, exited(2));
    EXPECT_NE(late.err.find("no scratch directory of an earlier run"), std::string::npos) << late.err;
}

// On a terminal, Ctrl-C ends the program and not the tour, which says so and lists what the

// --- Another user of the same TMPDIR ---------------------------------------------------------

// Everything under a folder: path and contents (or link target), to show nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        found[entry.path().string()] = entry.is_symlink()  ? "-> " + fs::read_symlink(entry.path()).string()
                                     : entry.is_regular_file() ? read_file(entry.path())
                                                               : std::string("(folder)");
    return found;
}

// Root's tour in a shared TMPDIR (sticky, open to all, as /tmp is) where another user has
// been first. The other user's things are made by root and handed over (lchown): what
// counts is whose they are.
class TourAmongOtherUsers : public Tour {
public:
    void SetUp() override
    {
        Tour::SetUp();
        SKIP_UNLESS_ROOT();
        SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
        shared = dir / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, static_cast<fs::perms>(01777));
        precious = dir / "precious";
        fs::create_directory(precious);
        std::ofstream(precious / "file") << "root's own\n";
        fs::permissions(precious, static_cast<fs::perms>(0700));
    }
    // Hands a path over to the other user.
    void give(const fs::path& path) const
    {
        ASSERT_EQ(lchown(path.c_str(), other, other), 0) << path << ": " << strerror(errno);
    }
    Result tour_in_shared(std::vector<std::string> args)
    {
        Options options = tour_options(std::move(args));
        for (auto& [name, value] : options.env)
            if (name == "TMPDIR")
                value = shared.string();
        return run(tour_path(), options, 60s);
    }
    const uid_t other = private_user();
    fs::path shared, precious;
};

struct PlantedCase {
    const char* name;
    std::function<void(TourAmongOtherUsers&, const fs::path& state)> plant;
    std::vector<std::string> args;
    Exit status;
};

class TourRefusesWhatAnotherUserPlanted : public TourAmongOtherUsers,
                                          public ::testing::WithParamInterface<PlantedCase> {};

// The tour's per-user folder (syswalk-UID in TMPDIR) is the user's own, mode 0700, no link:
// a link or a folder planted there by another user stops the tour (status 1) before it
// writes anything, and nothing of the other user's or the link's target is changed.
TEST_P(TourRefusesWhatAnotherUserPlanted, AndWritesNothing)
{
    const PlantedCase& c = GetParam();
    const fs::path state = shared / ("syswalk-" + std::to_string(geteuid()));
    c.plant(*this, state);
    const auto before_shared = snapshot(shared);
    const auto before_precious = snapshot(precious);
    const Result result = tour_in_shared(c.args);
    EXPECT_EQ(result.exit, c.status) << result.out << result.err;
    EXPECT_EQ(result.out.find("scratch directory"), std::string::npos) << result.out;
    EXPECT_EQ(snapshot(shared), before_shared);
    EXPECT_EQ(snapshot(precious), before_precious);
}

INSTANTIATE_TEST_SUITE_P(Plants, TourRefusesWhatAnotherUserPlanted,
    ::testing::Values(
        PlantedCase{"link_to_roots_folder",
                    [](TourAmongOtherUsers& fixture, const fs::path& state) {
                        fs::create_directory_symlink(fixture.precious, state);
                        fixture.give(state);
                    },
                    {"fifo_mknod"}, exited(1)},
        PlantedCase{"link_of_roots_own_name",  // root's name, but a link: not made by the tour
                    [](TourAmongOtherUsers& fixture, const fs::path& state) { fs::create_directory_symlink(fixture.precious, state); },
                    {"fifo_mknod"}, exited(1)},
        PlantedCase{"folder_of_another_user",
                    [](TourAmongOtherUsers& fixture, const fs::path& state) {
                        fs::create_directory(state);
                        fs::permissions(state, static_cast<fs::perms>(0700));
                        fixture.give(state);
                    },
                    {"fifo_mknod"}, exited(1)},
        PlantedCase{"own_folder_open_to_others",
                    [](TourAmongOtherUsers&, const fs::path& state) {
                        fs::create_directory(state);
                        fs::permissions(state, static_cast<fs::perms>(0777));
                    },
                    {"fifo_mknod"}, exited(1)},
        // A record of the last run, in another user's folder, that names their folder (with a
        // marker) whose chart file links into root's: --again finds no run of root's.
        PlantedCase{"record_naming_another_users_folder",
                    [](TourAmongOtherUsers& fixture, const fs::path& state) {
                        const fs::path theirs = fixture.shared / "syswalk-fifo_mknod.abcdef";
                        fs::create_directory(theirs);
                        std::ofstream(theirs / ".syswalk") << "marker\n";
                        fs::create_symlink(fixture.precious / "file", theirs / "timeline-fifo_mknod.txt");
                        fs::create_directory(state);
                        std::ofstream(state / "last") << theirs.string() << "\n";
                        for (const auto& path : {theirs, theirs / ".syswalk", theirs / "timeline-fifo_mknod.txt", state,
                                                 state / "last"})
                            fixture.give(path);
                    },
                    {"--again", "--timeline", "fifo_mknod"}, exited(2)}),
    case_name);

// The old fixed name of the last-run record, planted as a link to root's file: the tour
// writes its record in its own folder, never through the link.
TEST_F(TourAmongOtherUsers, ALinkAtTheOldRecordsNameIsLeftAlone)
{
    fs::create_symlink(precious / "file", shared / "syswalk-last");
    give(shared / "syswalk-last");
    const auto before = snapshot(precious);
    const Result result = tour_in_shared({"fifo_mknod"});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_EQ(snapshot(precious), before);
    const fs::path state = shared / ("syswalk-" + std::to_string(geteuid()));
    EXPECT_EQ(fs::status(state).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
    EXPECT_EQ(read_file(state / "last"), scratch_of(result.out).string() + "\n");
}

// --clean --all removes a scratch directory only when it is the user's own with the
// tour's marker: another user's folder with a marker stays.
TEST_F(TourAmongOtherUsers, CleanAllLeavesAnotherUsersMarkedFolder)
{
    const fs::path theirs = shared / "syswalk-pipes.abcdef";
    fs::create_directory(theirs);
    std::ofstream(theirs / ".syswalk") << "marker\n";
    std::ofstream(theirs / "work") << "their work\n";
    for (const auto& path : {theirs, theirs / ".syswalk", theirs / "work"})
        give(path);
    const Result result = tour_in_shared({"--clean", "--all"});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_EQ(read_file(theirs / "work"), "their work\n");
    EXPECT_NE(result.out.find("no scratch directories of the tour"), std::string::npos) << result.out;
}

// --- A TMPDIR another user may change ---------------------------------------------------------

// Who owns the folder given as TMPDIR, and its mode; whether the tour takes it.
struct TmpdirOwnerCase {
    const char* name;
    bool theirs;      // the other user's, else root's
    unsigned mode;
    bool inside;      // TMPDIR is a folder of root's (0700) inside that folder
    bool accepted;
    std::string says;  // when refused
};

class TourInATmpdirOfOthers : public TourAmongOtherUsers, public ::testing::WithParamInterface<TmpdirOwnerCase> {};

// A user who may rename what lies in TMPDIR (its owner, sticky or not; anyone, when others may
// write in it and it is not sticky) could swap the folder the tour has just made for a link
// between its mkdir and its use: the tour refuses such a TMPDIR (status 1) before it makes
// anything there, for a run as for --clean --all. Root's own sticky folder, as /tmp, is taken.
TEST_P(TourInATmpdirOfOthers, IsRefusedBeforeAnythingIsMade)
{
    const TmpdirOwnerCase& c = GetParam();
    const fs::path folder = dir / "their_tmp";
    fs::create_directory(folder);
    fs::permissions(folder, static_cast<fs::perms>(c.mode));
    if (c.theirs)
        give(folder);
    fs::path tmpdir = folder;
    if (c.inside) {
        tmpdir = folder / "mine";
        fs::create_directory(tmpdir);
        fs::permissions(tmpdir, static_cast<fs::perms>(0700));
    }
    const auto before = snapshot(precious);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"fifo_mknod"},
                                                 std::vector<std::string>{"--clean", "--all"}}) {
        Options options = tour_options(args);
        for (auto& [name, value] : options.env)
            if (name == "TMPDIR")
                value = tmpdir.string();
        const Result result = run(tour_path(), options);
        if (c.accepted) {
            EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
            continue;
        }
        EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
        EXPECT_NE(result.err.find("TMPDIR=" + tmpdir.string() + " "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("scratch directory"), std::string::npos) << result.out;
        EXPECT_TRUE(fs::is_empty(tmpdir)) << args.front();
    }
    if (c.accepted) {
        // The run made its scratch directory there, and --clean --all removed it and the folder.
        EXPECT_TRUE(fs::is_empty(tmpdir));
    }
    EXPECT_EQ(snapshot(precious), before);
}

INSTANTIATE_TEST_SUITE_P(Folders, TourInATmpdirOfOthers,
    ::testing::Values(
        TmpdirOwnerCase{"theirs_0755", true, 0755, false, false, "is open to another user (it belongs to user"},
        TmpdirOwnerCase{"theirs_0777", true, 0777, false, false, "is open to another user (it belongs to user"},
        // Sticky or not, the owner of a folder may rename what lies in it.
        TmpdirOwnerCase{"theirs_sticky", true, 01777, false, false, "is open to another user (it belongs to user"},
        TmpdirOwnerCase{"roots_open_not_sticky", false, 0777, false, false, "mode 0777, and it is not sticky"},
        TmpdirOwnerCase{"roots_group_writable", false, 0770, false, false, "mode 0770, and it is not sticky"},
        TmpdirOwnerCase{"roots_inside_theirs", true, 0755, true, false, "their_tmp, open to another user"},
        TmpdirOwnerCase{"roots_sticky", false, 01777, false, true, ""},
        TmpdirOwnerCase{"roots_private", false, 0700, false, true, ""}),
    case_name);

// --- The record of the last run ---------------------------------------------------------------

// Tours of one user started at once each write their record of the last run under a name of
// their own and rename it into place: every one ends with status 0, and the record names one
// of their scratch directories.
TEST_F(Tour, ToursStartedAtOnceAllSucceed)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const fs::path state = dir / ("syswalk-" + std::to_string(geteuid()));
    for (int round = 0; round < 8; ++round) {
        std::vector<Process> tours;
        for (int i = 0; i < 3; ++i)
            tours.push_back(start(tour_path(), tour_options({"sysconf_report"})));
        std::set<std::string> scratches;
        for (auto& one : tours) {
            EXPECT_EQ(one.wait(60s), exited(0)) << "round " << round << ": " << one.out() << one.err();
            EXPECT_EQ(one.err(), "") << "round " << round;
            scratches.insert(scratch_of(one.out()).string() + "\n");
        }
        EXPECT_EQ(scratches.count(read_file(state / "last")), 1u) << read_file(state / "last");
    }
    // Only the record is left in the tour's folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(state))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"last"});
}

// A record of the last run that is no file (a link, to a file or a folder, or a folder) is
// neither followed nor replaced: the tour stops (status 1) and says so, and nothing changes.
struct RecordCase {
    const char* name;
    std::function<void(const fs::path& last, const fs::path& precious)> plant;
};

class TourWithAStrangeRecord : public Tour, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(TourWithAStrangeRecord, LeavesItAndWhatItNames)
{
    const fs::path state = dir / ("syswalk-" + std::to_string(geteuid()));
    const fs::path precious = dir / "precious";
    fs::create_directory(precious);
    std::ofstream(precious / "file") << "mine\n";
    fs::create_directory(state);
    fs::permissions(state, static_cast<fs::perms>(0700));
    GetParam().plant(state / "last", precious);
    const auto before = snapshot(state), before_precious = snapshot(precious);
    const Result result = tour({"fifo_mknod"});
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_NE(result.err.find("is not the tour's record of the last run"), std::string::npos) << result.err;
    EXPECT_EQ(snapshot(state), before);
    EXPECT_EQ(snapshot(precious), before_precious);
}

INSTANTIATE_TEST_SUITE_P(Records, TourWithAStrangeRecord,
    ::testing::Values(
        RecordCase{"link_to_a_file",
                   [](const fs::path& last, const fs::path& precious) { fs::create_symlink(precious / "file", last); }},
        RecordCase{"link_to_a_folder",
                   [](const fs::path& last, const fs::path& precious) { fs::create_directory_symlink(precious, last); }},
        RecordCase{"folder", [](const fs::path& last, const fs::path&) { fs::create_directory(last); }}),
    case_name);

// --- What the tour writes through a link ------------------------------------------------------

// Files the tour (or the timeline it runs) writes: a link there, planted where the user names
// the file or in the scratch directory of the last run, is never written through: the tour
// refuses a link it was given (status 1) and makes its own files afresh.
struct LinkCase {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& scratch, const fs::path& precious)> plant;
    std::vector<std::string> args;  // "@" is replaced by the test's directory
    Exit status;
};

class TourWithAPlantedLink : public Tour, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(TourWithAPlantedLink, WritesNothingThroughIt)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    SKIP_UNLESS_STRACE();
    const LinkCase& c = GetParam();
    const fs::path precious = dir / "precious";
    fs::create_directory(precious);
    std::ofstream(precious / "file") << "mine\n";
    const Result first = tour({"fifo_mknod"});
    ASSERT_EQ(first.exit, exited(0)) << first.out << first.err;
    const fs::path scratch = scratch_of(first.out);
    ASSERT_FALSE(scratch.empty()) << first.out;
    c.plant(dir, scratch, precious);
    const auto before = snapshot(precious);
    std::vector<std::string> args = c.args;
    for (auto& arg : args)
        if (arg.front() == '@')
            arg = dir.string() + arg.substr(1);
    const Result result = tour(args, 90s);
    EXPECT_EQ(result.exit, c.status) << result.out << result.err;
    EXPECT_EQ(snapshot(precious), before);
}

INSTANTIATE_TEST_SUITE_P(Links, TourWithAPlantedLink,
    ::testing::Values(
        LinkCase{"page_named_by_the_user",
                 [](const fs::path& dir, const fs::path&, const fs::path& precious) {
                     fs::create_symlink(precious / "file", dir / "page.html");
                 },
                 {"--play", "--pace", "0", "--timeline-html", "@/page.html", "fifo_mknod"}, exited(1)},
        LinkCase{"events_named_by_the_user",
                 [](const fs::path& dir, const fs::path&, const fs::path& precious) {
                     fs::create_symlink(precious / "file", dir / "events.json");
                 },
                 {"--play", "--pace", "0", "--timeline-json", "@/events.json", "fifo_mknod"}, exited(1)},
        LinkCase{"chart_and_page_in_the_scratch_directory",
                 [](const fs::path&, const fs::path& scratch, const fs::path& precious) {
                     fs::create_symlink(precious / "file", scratch / "timeline-fifo_mknod.txt");
                     fs::create_symlink(precious / "file", scratch / "timeline-fifo_mknod.html");
                 },
                 {"--again", "--play", "--pace", "0", "--timeline", "fifo_mknod"}, exited(0)},
        LinkCase{"the_tours_folder_in_the_scratch_directory",
                 [](const fs::path&, const fs::path& scratch, const fs::path& precious) {
                     fs::remove_all(scratch / ".tour");
                     fs::create_directory_symlink(precious, scratch / ".tour");
                 },
                 {"--again", "--play", "--pace", "0", "--timeline", "fifo_mknod"}, exited(1)},
        LinkCase{"recordings_in_the_scratch_directory",
                 [](const fs::path&, const fs::path& scratch, const fs::path& precious) {
                     fs::create_directories(scratch / ".tour");
                     for (const char* name : {"fifo_mknod.trace", "fifo_mknod.out", "fifo_mknod.status"})
                         fs::create_symlink(precious / "file", scratch / ".tour" / name);
                 },
                 {"--again", "--play", "--pace", "0", "--timeline", "fifo_mknod"}, exited(0)}),
    case_name);

// --- Another user's objects of the suite's names and keys -------------------------------------

// A FIFO and a socket file of the suite's names that another user owns stay when root cleans
// the directory, named as left alone, as another user's queue does; the caller's own go.
TEST_F(Tour, CleanLeavesAnotherUsersFifoAndSocketFile)
{
    SKIP_UNLESS_ROOT();
    const uid_t other = private_user();
    ASSERT_EQ(mkfifo((dir / "myfifo").c_str(), 0644), 0) << strerror(errno);
    ASSERT_EQ(mkfifo((dir / "myfifo1").c_str(), 0644), 0) << strerror(errno);
    {
        const Fd bound(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_TRUE(bound.valid()) << strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / socket_name).string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(bind(bound.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    }
    for (const fs::path& theirs : {dir / "myfifo", dir / socket_name})
        ASSERT_EQ(lchown(theirs.c_str(), other, other), 0) << strerror(errno);

    const Result result = tour({"--clean", dir.string()});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(is_named_pipe(dir / "myfifo"));
    EXPECT_TRUE(fs::is_socket(fs::symlink_status(dir / socket_name)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "myfifo1")));
    const std::string user = std::to_string(other);
    EXPECT_NE(result.out.find("tour: left alone: FIFO myfifo, owned by user " + user + ", not by you\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("tour: left alone: socket file $'\\r\\346', owned by user " + user + ", not by you\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("tour: removed FIFO myfifo1 (made by fifo_duplex_first)\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("removed FIFO myfifo "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("removed socket"), std::string::npos) << result.out;
}

// Another user's queue and semaphore set with the keys the programs form from a directory
// (made by the programs themselves, run as that user): root's --clean of the directory
// leaves both and says whose they are.
TEST_F(Tour, CleanLeavesAnotherUsersObjectsOfTheSameKey)
{
    SKIP_UNLESS_ROOT();
    fs::permissions(dir, static_cast<fs::perms>(0755));
    const uid_t other = private_user();
    Options typed;
    typed.input = "another user's message\n";
    ASSERT_EQ(run(setpriv, as_user(other, "msgq_send", typed)).exit, exited(0));
    Options quiet;
    quiet.in = Io::null;
    ASSERT_EQ(run(setpriv, as_user(other, "sem_binary", quiet)).exit, exited(0));
    ASSERT_TRUE(queue_exists(key(101)));
    ASSERT_TRUE(set_exists(key(103)));

    const Result result = tour({"--clean", dir.string()});
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(queue_exists(key(101)));
    EXPECT_TRUE(set_exists(key(103)));
    EXPECT_EQ(result.out.find("removed"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("left alone: message queue of key " + key_words(key(101)) +
                              " (project identifier 101), created by user " + std::to_string(other)),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("left alone: semaphore set of key " + key_words(key(103))), std::string::npos)
        << result.out;
}

}  // namespace
