// tour: a catalogue (SYSWALK_CATALOGUE=FILE, a lesson of one's own) holds data only. A value
// its field cannot hold is refused when the catalogue is read (status 1, naming the record,
// the field and the value), before the tour makes, runs or writes anything: a command in a
// list of system calls is never run, and no name leads out of the scratch directory.
#include "tour_fixture.hpp"

namespace {

using namespace tour_test;

struct HostileCase {
    const char* name;
    std::string from, to;           // the catalogue's text, and what replaces it ("@" the test's folder)
    std::vector<std::string> args;  // the run that would use the value
    std::string record, field;      // named in the refusal
};

class TourReadingAHostileCatalogue : public Tour, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(TourReadingAHostileCatalogue, RefusesItAndMakesNothing)
{
    const HostileCase& c = GetParam();
    const fs::path folder = dir / "lesson";
    fs::create_directory(folder);
    std::string to = c.to;
    for (std::size_t at; (at = to.find('@')) != std::string::npos;)
        to.replace(at, 1, dir.string());
    const fs::path catalogue = catalogue_changed(folder, c.from, to);
    ASSERT_FALSE(catalogue.empty()) << "no \"" << c.from << "\" in the catalogue";
    const fs::path here = dir / "here";
    fs::create_directory(here);

    Options options = tour_options(c.args);
    options.env.emplace_back("SYSWALK_CATALOGUE", catalogue.string());
    options.cwd = here.string();
    const Result result = run(tour_path(), options, 90s);
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(lines(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(catalogue.string() + ", line "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("record '" + c.record + "', field '" + c.field + "': "), std::string::npos)
        << result.err;
    // Nothing was made: no scratch directory, no file the value names, nothing where the run was.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(dir))
        made.push_back(entry.path().filename().string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"here", "lesson"}));
    EXPECT_TRUE(fs::is_empty(here));
}

INSTANTIATE_TEST_SUITE_P(Values, TourReadingAHostileCatalogue,
    ::testing::Values(
        // --trace once ran the list of calls through the shell.
        HostileCase{"command_in_calls", "calls: sysinfo,?getrlimit,prlimit64", "calls: sysinfo,$(touch @/pwned)",
                    {"--trace", "sysconf_report"}, "sysconf_report", "calls"},
        HostileCase{"quoted_command_in_calls", "calls: sysinfo,?getrlimit,prlimit64",
                    "calls: ?sysinfo'$(touch @/pwned)'", {"--trace", "sysconf_report"}, "sysconf_report", "calls"},
        // An strace option of its own: -o writes a file anywhere.
        HostileCase{"strace_output_file", "strace: pids\n", "strace: -o@/pwned\n", {"--trace", "pipe_to_child"},
                    "pipe_to_child", "strace"},
        HostileCase{"furnish_outside", "furnish: a_directory/ another_directory/ a_file",
                    "furnish: a_directory/ ../escaped/ ../escaped_file", {"pipeline_dup"}, "pipeline_dup", "furnish"},
        HostileCase{"furnish_absolute", "furnish: a_directory/ another_directory/ a_file", "furnish: @/escaped_file",
                    {"pipeline_dup"}, "pipeline_dup", "furnish"},
        HostileCase{"program_name_with_a_folder", "program: fifo_mknod", "program: ../fifo_mknod", {"../fifo_mknod"},
                    "../fifo_mknod", "program"},
        HostileCase{"fifo_outside", "makes: fifo myfifo_by_mknod_systemCall", "makes: fifo ../victim",
                    {"fifo_mknod"}, "fifo_mknod", "makes"},
        HostileCase{"socket_with_a_slash", "makes: socket \\x0d\\xe6", "makes: socket ..\\x2fvictim",
                    {"--clean", "."}, "server", "makes"},
        HostileCase{"partner_waits_for_a_path", "starts: after myfifo\n", "starts: after ../../myfifo\n",
                    {"fifo_wait"}, "fifo_feeder", "starts"},
        HostileCase{"arguments_with_a_pattern", "args: 2\n", "args: /*\n", {"timer_real_arg"}, "timer_real_arg",
                    "args"},
        HostileCase{"key_with_a_command", "key: 97 printed", "key: 97 $(touch @/pwned)", {"msgq_create"},
                    "msgq_create", "key"},
        // A line typed where a shell may read it.
        HostileCase{"typed_command", "type pipe_to_child a line for the child",
                    "type pipe_to_child $(touch @/pwned)", {"--play", "--pace", "0", "pipe_to_child"},
                    "pipe_to_child", "play"},
        HostileCase{"unknown_step", "await pipe_to_child reading;", "run touch @/pwned;",
                    {"--play", "--pace", "0", "pipe_to_child"}, "pipe_to_child", "play"},
        HostileCase{"control_character_in_text", "shows: seven sysconf limits", "shows: \x1b]0;title\x07",
                    {"sysconf_report"}, "sysconf_report", "shows"},
        HostileCase{"unknown_field", "role: creator", "rol: creator", {"msgq_create"}, "msgq_create", "rol"}),
    case_name);

// A record that names a program the catalogue lacks is refused as well.
TEST_F(Tour, ACatalogueNamingAMissingPartnerIsRefused)
{
    const fs::path catalogue = catalogue_changed(dir, "partner: fifo_reader", "partner: fifo_raeder");
    ASSERT_FALSE(catalogue.empty());
    Options options = tour_options({"fifo_writer"});
    options.env.emplace_back("SYSWALK_CATALOGUE", catalogue.string());
    const Result result = run(tour_path(), options);
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_NE(result.err.find("record 'fifo_writer': no program 'fifo_raeder' in the catalogue"), std::string::npos)
        << result.err;
}

}  // namespace
