// tour: the list of programs, wrong names and "did you mean", the catalogue the tour reads,
// the manual pages, the installed command and its completion.
#include "tour_fixture.hpp"
#include "processes.hpp"

#include <algorithm>

namespace {

using namespace tour_test;

// --- The list ---------------------------------------------------------------------------

TEST_F(Tour, ListsEveryProgramWithHowToStartItAndItsPartner)
{
    const Result result = tour({});
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.err, "");

    // Program lines: "  NAME   what it shows (with PARTNER)", wrapped onto indented lines, the
    // whole list within 80 columns (the tour's long path here stands on a line of its own).
    std::map<std::string, std::string> listed;
    std::string last;
    bool in_subsystem = false;  // past the lines on how to use the tour
    for (const auto& line : lines(result.out)) {
        EXPECT_TRUE(line.size() <= 80 || line == tour_path()) << line;
        in_subsystem = in_subsystem || line.empty();
        if (!in_subsystem || line.size() < 3)
            continue;
        if (line.rfind("   ", 0) == 0 && !last.empty()) {
            listed[last] += " " + line.substr(line.find_first_not_of(' '));
        } else if (line.rfind("  ", 0) == 0) {
            const std::string rest = line.substr(2);
            last = rest.substr(0, rest.find(' '));
            EXPECT_TRUE(listed.emplace(last, rest).second) << last << " is listed twice";
        }
    }
    std::set<std::string> names;
    for (const auto& [name, rest] : listed)
        names.insert(name);
    const auto all_programs = catalogue_programs();
    EXPECT_EQ(names, std::set<std::string>(all_programs.begin(), all_programs.end()));
    EXPECT_EQ(all_programs.size(), 48u);

    const std::map<std::string, std::string> partners{
        {"fifo_writer", "fifo_reader"}, {"fifo_reader", "fifo_writer"}, {"fifo_feeder", "fifo_wait"},
        {"fifo_wait", "fifo_feeder"}, {"fifo_duplex_first", "fifo_duplex_second"},
        {"fifo_duplex_second", "fifo_duplex_first"}, {"msgq_send", "msgq_receive"},
        {"msgq_receive", "msgq_send"}, {"msgq_wait", "msgq_send"}, {"server", "client"}, {"client", "server"},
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
    if (c.complaint.find("did you mean") == std::string::npos) {
        EXPECT_EQ(result.err.find("did you mean"), std::string::npos) << result.err;
    }
    // Nothing was started: no scratch directory was made.
    EXPECT_TRUE(fs::is_empty(dir));
}

INSTANTIATE_TEST_SUITE_P(Names, TourRefuses,
    ::testing::Values(
        WrongCase{"unknown_program", {"no_such_program"}, "no program or subsystem named 'no_such_program'"},
        WrongCase{"unknown_option", {"--bogus"}, "unknown option '--bogus'"},
        WrongCase{"trace_without_program", {"--trace"}, "--trace needs a program name"},
        WrongCase{"trace_of_unknown_program", {"--trace", "no_such_program"}, "no program or subsystem named"},
        // A name close to one of the suite's gets a suggestion; a far one none.
        WrongCase{"misspelt_program", {"fifo_writter"}, "named 'fifo_writter' (did you mean fifo_writer?)"},
        WrongCase{"misspelt_traced_program", {"--trace", "sem_rmove"}, "(did you mean sem_remove?)"},
        WrongCase{"misspelt_subsystem", {"sockts"}, "(did you mean sockets?)"},
        WrongCase{"part_of_a_name", {"duplex_second"}, "(did you mean fifo_duplex_second?)"},
        WrongCase{"again_without_program", {"--again"}, "--again needs a program name"},
        WrongCase{"again_before_any_run", {"--again", "msgq_create"}, "no scratch directory of an earlier run"},
        WrongCase{"all_without_clean", {"--all"}, "--all goes with --clean"},
        WrongCase{"clean_all_with_directory", {"--clean", "--all", "a"}, "takes no directory"},
        WrongCase{"clean_of_two_directories", {"--clean", "a", "b"}, "at most one directory"},
        WrongCase{"clean_of_missing_directory", {"--clean", "missing"}, "missing is not a directory"},
        WrongCase{"subsystem_with_arguments", {"threads", "1"}, "takes no arguments"},
        WrongCase{"play_without_program", {"--play"}, "--play needs a program name"},
        WrongCase{"pace_without_number", {"--play", "--pace", "soon", "fifo_writer"}, "--pace takes a number of seconds"},
        WrongCase{"played_program_with_arguments", {"--play", "timer_real_arg", "1"}, "takes no arguments"},
        WrongCase{"play_with_trace", {"--play", "--trace", "fifo_writer"}, "use --play --timeline"},
        WrongCase{"timeline_with_trace", {"--timeline", "--trace", "fifo_writer"}, "both run strace"},
        // One file of trace events cannot hold the charts of programs run one after another.
        WrongCase{"trace_events_of_programs_in_turn", {"--timeline-json", "t.json", "timers"}, "takes one program or pair"},
        WrongCase{"empty_name", {""}, "no program or subsystem named ''"},
        // A very long mistyped name is compared with nothing (and shown cut short).
        WrongCase{"very_long_name", {std::string(5000, 'x')}, "no program or subsystem named 'xxxxxxxx"},
        WrongCase{"another_subsystems_verb", {"sem_create"},
                  "(did you mean one of sem_binary, sem_counting, sem_remove, sem_contend?)"}),
    case_name);

// --- Did you mean -------------------------------------------------------------------------

// The suggestion for a mistyped name, from the tour's own function on the real catalogue.
std::string suggestion_for(const std::string& typed)
{
    Options options;
    options.args = {"-c",
                    "set -euo pipefail; voice=tour; source \"$1/common.bash\"; source \"$1/catalogue.bash\"; "
                    "read_catalogue \"$1/catalogue\"; did_you_mean \"$2\"",
                    "bash", (source_dir() / "tour.d").string(), typed};
    options.in = Io::null;
    const Result result = harness::run("/bin/bash", options, 60s);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    return result.out;
}

struct SuggestionCase {
    const char* name;
    std::string typed;
    std::string suggested;  // empty: none
};

class DidYouMean : public ::testing::TestWithParam<SuggestionCase> {};

TEST_P(DidYouMean, SuggestsTheNearestNameOrNone)
{
    const SuggestionCase& c = GetParam();
    EXPECT_EQ(suggestion_for(c.typed), c.suggested);
}

INSTANTIATE_TEST_SUITE_P(Names, DidYouMean,
    ::testing::Values(
        SuggestionCase{"one_letter_doubled", "fifo_writter", "fifo_writer"},
        SuggestionCase{"one_letter_left_out", "sem_rmove", "sem_remove"},
        SuggestionCase{"subsystem", "sockts", "sockets"},
        SuggestionCase{"two_letters_swapped", "sevrer", "server"},
        SuggestionCase{"part_of_one_name", "duplex_second", "fifo_duplex_second"},
        SuggestionCase{"part_of_several_names", "fifo_duplex", ""},
        SuggestionCase{"same_first_part", "sem_create", "one of sem_binary, sem_counting, sem_remove, sem_contend"},
        SuggestionCase{"first_part_of_one", "stop_it", "one of stop_target, stop_sender"},
        SuggestionCase{"far_from_everything", "zzzzzz", ""},
        SuggestionCase{"empty", "", ""},
        SuggestionCase{"longer_than_any_name", std::string(800, 'q'), ""},
        // A name of the suite inside a long word is no near miss: its length is bounded.
        SuggestionCase{"a_name_with_much_more", "fifo_writer" + std::string(100, '_'), ""}),
    case_name);

// --- The catalogue --------------------------------------------------------------------------

// Every record of the catalogue names a program the build makes from its source file, and
// every program in a subsystem's folder has a record: nothing is listed that does not exist,
// nothing exists that the tour does not know.
TEST(Catalogue, NamesExactlyThePrograms)
{
    std::set<std::string> subsystems, listed;
    for (const auto& record : catalogue())
        if (!record.fields.count("program"))
            subsystems.insert(record.name);
    EXPECT_EQ(subsystems.size(), 9u);
    for (const auto& record : program_records()) {
        const std::string subsystem = record.field("subsystem");
        EXPECT_TRUE(subsystems.count(subsystem)) << record.name << ": " << subsystem;
        EXPECT_TRUE(fs::exists(source_dir() / subsystem / (record.name + ".cpp"))) << record.name;
        EXPECT_EQ(access(program_path(record.name).c_str(), X_OK), 0) << record.name;
        for (const char* field : {"shows", "hint", "calls"})
            EXPECT_FALSE(record.field(field).empty()) << record.name << " has no " << field;
        EXPECT_LE(record.field("shows").size(), 70u) << record.name;
        EXPECT_TRUE(listed.insert(record.name).second) << record.name << " twice";
    }
    for (const auto& subsystem : subsystems)
        for (const auto& entry : fs::directory_iterator(source_dir() / subsystem))
            if (entry.path().extension() == ".cpp") {
                EXPECT_TRUE(listed.count(entry.path().stem().string())) << entry.path() << " has no record";
            }
}

// Partners name each other, one on each side; a lesson's steps name only its pair; the
// right-hand program of a pair says how its pane starts it. A left program may borrow the left
// program of another pair as its right one (msgq_wait and msgq_send): the borrowed one keeps
// its own partner, and the tour takes the right one of a pair from the left one's record.
TEST(Catalogue, PairsAndLessonsHangTogether)
{
    std::map<std::string, Record> by_name;
    for (const auto& record : program_records())
        by_name[record.name] = record;
    for (const auto& [name, record] : by_name) {
        const std::string partner = record.field("partner");
        if (partner.empty()) {
            EXPECT_EQ(record.field("side"), "") << name;
            continue;
        }
        ASSERT_TRUE(by_name.count(partner)) << name << ": " << partner;
        const Record& other = by_name[partner];
        if (other.field("partner") != name) {
            EXPECT_EQ(record.field("side"), "left") << name << " borrows " << partner;
            EXPECT_EQ(other.field("side"), "left") << name << " borrows " << partner;
            EXPECT_TRUE(other.field("starts").empty()) << partner << " starts at once as the right one of " << name;
        } else {
            EXPECT_NE(record.field("side"), other.field("side")) << name;
        }
        EXPECT_FALSE(record.field("border").empty()) << name;
        if (record.field("side") == "right") {
            EXPECT_TRUE(record.field("play").empty()) << name << ": the left one's record holds the lesson";
        }
    }
    const std::regex step("^ *(start|await|type|enter|interrupt|continue) ([a-z0-9_]+)");
    for (const auto& [name, record] : by_name) {
        const std::string play = record.field("play");
        std::stringstream steps(play);
        for (std::string one; std::getline(steps, one, ';');) {
            std::smatch match;
            ASSERT_TRUE(std::regex_search(one, match, step)) << name << ": " << one;
            EXPECT_TRUE(match[2] == name || match[2] == record.field("partner")) << name << ": " << one;
        }
    }
}

// The timeline heads each lane with the part its program plays: the same as the catalogue's.
TEST(Catalogue, RolesAreTheTimelines)
{
    for (const auto& record : program_records())
        EXPECT_EQ(std::string(timeline::role_of(record.name)), record.field("role")) << record.name;
}

// The tour's scripts: shellcheck follows the entry into every part it sources, and checks the
// panes' start-up file, the package check and the completion; no finding of any level.
TEST(TourScripts, ShellcheckFindsNothing)
{
    if (access("/usr/bin/shellcheck", X_OK) != 0)
        GTEST_SKIP() << "shellcheck is not installed (apt-get install shellcheck)";
    Options options;
    options.args = {"-x", "-P", "SCRIPTDIR", "tour", "tour.d/pane.bashrc", "packaging/check-package",
                    "packaging/syswalk.bash-completion"};
    options.cwd = source_dir().string();
    options.in = Io::null;
    const Result result = harness::run("/usr/bin/shellcheck", options, 120s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_EQ(result.out + result.err, "");
}

// --- The manual pages ---------------------------------------------------------------------

// Lints a manual page with mandoc and man where they are installed; false when neither is.
bool lint_manual_page(const std::string& page)
{
    bool linted = false;
    if (access("/usr/bin/mandoc", X_OK) == 0) {
        Options options;
        options.args = {"-T", "lint", "-W", "style", page};
        const Result result = harness::run("/usr/bin/mandoc", options);
        EXPECT_EQ(result.exit, exited(0)) << page << result.out << result.err;
        EXPECT_EQ(result.out + result.err, "") << page;
        linted = true;
    }
    if (access("/usr/bin/man", X_OK) == 0) {
        Options options;
        options.args = {"--warnings", "-l", page};
        options.env = {{"MANWIDTH", "80"}};
        const Result result = harness::run("/usr/bin/man", options);
        EXPECT_EQ(result.exit, exited(0)) << page << result.err;
        EXPECT_EQ(result.err, "") << page;
        EXPECT_NE(result.out.find("syswalk"), std::string::npos) << page;
        linted = true;
    }
    return linted;
}

TEST_F(Tour, ManualPageOfTheSuiteLintsCleanAndDescribesEveryProgram)
{
    const fs::path page = source_dir() / "man" / "syswalk.7";
    if (!lint_manual_page(page.string()))
        GTEST_SKIP() << "neither mandoc nor man is installed";

    // Each program has its synopsis line and a subsection heading that names it.
    const std::string source = read_file(page);
    for (const auto& name : catalogue_programs()) {
        EXPECT_NE(source.find("\n.B " + name + "\n"), std::string::npos) << name;
        EXPECT_TRUE(std::regex_search(source, std::regex("\n\\.SS [a-z0-9_, ]*\\b" + name + "\\b"))) << name;
    }
}

TEST_F(Tour, ManualPageOfTheCommandLintsCleanAndDescribesEveryOption)
{
    const fs::path page = source_dir() / "man" / "syswalk.1";
    if (!lint_manual_page(page.string()))
        GTEST_SKIP() << "neither mandoc nor man is installed";

    // Every option the command's usage names is described in the page ("\-\-trace").
    const Result usage = tour({"--help"});
    ASSERT_EQ(usage.exit, exited(0)) << usage.err;
    const std::string source = read_file(page);
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]*");
    for (auto it = std::sregex_iterator(usage.out.begin(), usage.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 6u) << usage.out;
    for (const auto& name : options)
        EXPECT_NE(source.find(std::regex_replace(name, std::regex("-"), "\\-")), std::string::npos) << name;
}
// --- Installed --------------------------------------------------------------------------

// Everything an installation holds, relative to its prefix.
std::set<std::string> installed_files(const fs::path& prefix)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory())
            files.insert(fs::relative(entry.path(), prefix).string());
    return files;
}

TEST_F(Tour, InstalledItIsOneCommandWithItsProgramsOffThePath)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const fs::path build = fs::path(bin_dir()).parent_path();
    const fs::path prefix = dir / "prefix";
    Options install;
    install.args = {"cmake", "--install", build.string(), "--prefix", prefix.string()};
    install.in = Io::null;
    const Result installed = run("/usr/bin/env", install, 120s);
    ASSERT_EQ(installed.exit, exited(0)) << installed.out << installed.err;

    // Exactly the command, the programs in a folder of their own, the manual pages and the
    // completion: no generic names such as server or client on PATH.
    std::set<std::string> expected{"bin/syswalk", "share/man/man1/syswalk.1.gz", "share/man/man7/syswalk.7.gz",
                                   "share/bash-completion/completions/syswalk", "share/syswalk/catalogue",
                                   "share/syswalk/pane.bashrc"};
    for (const auto& entry : fs::directory_iterator(source_dir() / "tour.d"))
        if (entry.path().extension() == ".bash")
            expected.insert("share/syswalk/" + entry.path().filename().string());
    const auto all_programs = catalogue_programs();
    for (const auto& name : all_programs)
        expected.insert("libexec/syswalk/" + name);
    for (const std::string tool : {"timeline", "ipc_costs", "ipc_costs_nop", "pty_relay"})
        if (fs::exists(fs::path(bin_dir()) / tool))
            expected.insert("libexec/syswalk/" + tool);
    EXPECT_EQ(installed_files(prefix), expected);
    const std::string syswalk = (prefix / "bin" / "syswalk").string();
    ASSERT_EQ(access(syswalk.c_str(), X_OK), 0);

    // From anywhere, with nothing telling it where the programs are.
    Options options = tour_options({});
    options.cwd = "/";
    options.env = {{"TMPDIR", dir.string()}, {"PATH", (prefix / "bin").string() + ":/usr/bin:/bin"}};
    options.unset_env.push_back("SYSWALK_BIN");
    Result result = run(syswalk, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    for (const auto& name : all_programs)
        EXPECT_NE(result.out.find("\n  " + name + " "), std::string::npos) << name;
    EXPECT_NE(result.out.find("Run one with: syswalk NAME"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("man 7 syswalk"), std::string::npos) << result.out;

    options.args = {"pipeline_dirs"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("\n$ " + (prefix / "libexec" / "syswalk" / "pipeline_dirs").string() + "\n"),
              std::string::npos)
        << result.out;
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n +2 +[0-9]+ +[0-9]+\n"))) << result.out;

    options.args = {"--version"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_TRUE(std::regex_match(result.out, std::regex("syswalk [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << result.out;
    options.args = {"--help"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.out.rfind("usage: syswalk\n", 0), 0u) << result.out;
    options.args = {"no_such_program"};
    result = run(syswalk, options);
    EXPECT_EQ(result.exit, exited(2));
    EXPECT_EQ(result.err.rfind("syswalk: no program or subsystem named 'no_such_program'", 0), 0u) << result.err;

    // man finds the command's page first under its plain name.
    if (access("/usr/bin/man", X_OK) == 0) {
        Options man;
        man.args = {"-M", (prefix / "share" / "man").string(), "-w", "syswalk"};
        const Result where = harness::run("/usr/bin/man", man);
        EXPECT_EQ(where.exit, exited(0)) << where.err;
        EXPECT_EQ(where.out, (prefix / "share" / "man" / "man1" / "syswalk.1.gz").string() + "\n");
    }
}

// Completion, as bash runs it: COMP_WORDS and COMP_CWORD set, the function called, COMPREPLY
// printed one word a line.
std::vector<std::string> complete(const std::string& command, const std::vector<std::string>& words,
                                  const std::string& cwd)
{
    std::string script = "source " + (source_dir() / "packaging" / "syswalk.bash-completion").string() +
                         "; COMP_WORDS=(" + command;
    for (const auto& word : words)
        script += " '" + word + "'";
    script += "); COMP_CWORD=" + std::to_string(words.size()) +
              "; _syswalk; printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    Options options;
    options.args = {"-c", script};
    options.cwd = cwd;
    options.in = Io::null;
    options.env = {{"SYSWALK_BIN", bin_dir()}};
    const Result result = harness::run("/bin/bash", options);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    std::vector<std::string> found;
    for (const auto& line : lines(result.out))
        if (!line.empty())
            found.push_back(line);
    return found;
}

TEST_F(Tour, CompletionOffersOptionsNamesAndDirectoriesAfterClean)
{
    fs::create_directory(dir / "lab_one");
    fs::create_directory(dir / "lab_two");
    const std::string tour = tour_path();
    using Words = std::vector<std::string>;
    EXPECT_EQ(complete(tour, {"fifo_w"}, dir.string()), (Words{"fifo_wait", "fifo_writer"}));
    EXPECT_EQ(complete(tour, {"--trace", "sock"}, dir.string()), (Words{"sockets"}));
    EXPECT_EQ(complete(tour, {"--clean", "lab"}, dir.string()), (Words{"lab_one", "lab_two"}));
    EXPECT_EQ(complete(tour, {"fifo_writer", ""}, dir.string()), Words{});  // its own arguments
    // Every option of the usage, and nothing else.
    const Words options = complete(tour, {"--"}, dir.string());
    const Result usage = harness::run(tour, tour_options({"--help"}));
    for (const auto& option : options)
        EXPECT_NE(usage.out.find(option), std::string::npos) << option;
    for (const std::string option : {"--trace", "--again", "--clean", "--help", "--version"})
        EXPECT_NE(std::find(options.begin(), options.end(), option), options.end()) << option;
}

}  // namespace
