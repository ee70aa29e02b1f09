// The timeline's page: one HTML file that fetches nothing, whose embedded run holds every
// arrow's calls and every object, and that a real browser (headless Chromium, when it is
// installed) draws whole: every call, arrow and object of its data, with no script error,
// after going through every step, every hover text, a zoom and a pan ("#selftest").
#include "harness.hpp"
#include "json_reader.hpp"
#include "page_html.hpp"
#include "timeline.hpp"
#include "trace_parser.hpp"

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

using namespace harness;
using namespace timeline;

namespace {

const fs::path fixtures = source_dir() / "tests" / "fixtures" / "timeline";

// The JSON inside <script type="application/json" id="run">.
json_reader::Json embedded_run(const std::string& page)
{
    const std::string open = "<script type=\"application/json\" id=\"run\">";
    const auto from = page.find(open);
    const auto to = page.find("</script>", from);
    if (from == std::string::npos || to == std::string::npos)
        throw std::runtime_error("the page holds no run");
    return json_reader::parse_json(page.substr(from + open.size(), to - from - open.size()));
}

std::set<long long> ids(const json_reader::Json& list, const char* key)
{
    std::set<long long> out;
    for (const json_reader::Json& item : list.array)
        out.insert(static_cast<long long>(item[key].number));
    return out;
}

TEST(TimelinePage, FetchesNothingAndNoTracedTextCanEndItsScript)
{
    // A program that prints what would close the data's element and run a script of its own.
    const std::string trace =
        "70 1.000000 write(1</dev/pts/0>, \"</script><script>document.title='x'</script>\\n\", 46) = 46 <0.000010>\n"
        "70 1.100000 exit_group(0) = ?\n"
        "70 1.100100 +++ exited with 0 +++\n";
    std::istringstream in(trace);
    const Timeline t(parse_trace(in));
    const std::string page = render_page(t);
    std::size_t scripts = 0;
    for (auto at = page.find("</script>"); at != std::string::npos; at = page.find("</script>", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 2u);  // the data's element and the script's
    const json_reader::Json run = embedded_run(page);
    ASSERT_EQ(run["calls"].array.size(), 3u);
    EXPECT_NE(run["calls"].array[0]["line"].string.find("</script><script>"), std::string::npos);
    // Nothing from the network or another file: no source, link, import or remote address.
    for (const std::regex& fetch : {std::regex(R"(\ssrc\s*=)"), std::regex("<link"), std::regex("@import"),
                                   std::regex(R"(url\(\s*['"]?(https?:|//|file:))"), std::regex(R"(https?://(?!www\.w3\.org/2000/svg))")})
        EXPECT_FALSE(std::regex_search(page, fetch));
}

TEST(TimelinePage, EmbedsEveryArrowsCallsAndEveryObject)
{
    for (const std::vector<std::string>& names :
         {std::vector<std::string>{"server", "client"}, {"msgq_send", "msgq_receive"}, {"pipe_to_child"},
          {"pipeline_dirs"}, {"three_threads"}, {"stop_target", "stop_sender"}}) {
        std::vector<std::string> paths;
        for (const auto& name : names)
            paths.push_back((fixtures / (name + ".trace")).string());
        const Timeline t(read_traces(paths));
        const json_reader::Json run = embedded_run(render_page(t));
        const std::set<long long> calls = ids(run["calls"], "id");
        ASSERT_EQ(run["arrows"].array.size(), t.arrows.size()) << names[0];
        for (const Arrow& arrow : t.arrows) {
            EXPECT_TRUE(calls.contains(static_cast<long long>(arrow.from))) << names[0] << " " << arrow.from;
            EXPECT_TRUE(calls.contains(static_cast<long long>(arrow.to))) << names[0] << " " << arrow.to;
        }
        ASSERT_EQ(run["objects"].array.size(), t.history.tracks.size()) << names[0];
        for (std::size_t i = 0; i < t.history.tracks.size(); ++i) {
            EXPECT_EQ(run["objects"].array[i]["name"].string, t.history.tracks[i].name);
            EXPECT_EQ(run["objects"].array[i]["history"].array.size(), t.history.tracks[i].history.size());
            // Every change is tied to a call the page shows, for its caption and its step.
            for (const json_reader::Json& change : run["objects"].array[i]["history"].array)
                EXPECT_TRUE(calls.contains(static_cast<long long>(change["event"].number))) << t.history.tracks[i].name;
        }
        // No housekeeping of the loader on the page, and every lane's call in a lane.
        for (const json_reader::Json& call : run["calls"].array) {
            EXPECT_GE(call["lane"].number, 0) << call["line"].string;
            EXPECT_EQ(call["line"].string.find("mmap("), std::string::npos);
        }
    }
}

class TimelinePageFile : public SuiteTest {};

TEST_F(TimelinePageFile, IsWrittenBesideTheChartOrRefusedWithStatusOne)
{
    Options options;
    options.in = Io::closed;
    options.args = {"--html", "lesson.html", (fixtures / "catch_int.trace").string()};
    const Result made = run("timeline", options);
    ASSERT_EQ(made.exit, exited(0)) << made.err;
    EXPECT_NE(made.out.find("SIGINT pending in catch_int: pending, sent by tgkill"), std::string::npos) << made.out;
    EXPECT_EQ(embedded_run(read_file(dir / "lesson.html"))["objects"].array.size(), 1u);

    options.args = {"--html", (dir / "no such folder" / "lesson.html").string(), (fixtures / "catch_int.trace").string()};
    const Result refused = run("timeline", options);
    EXPECT_EQ(refused.exit, exited(1));
    EXPECT_NE(refused.err.find("cannot write"), std::string::npos) << refused.err;
}

// ---- In a real browser ----

std::string chromium_path()
{
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(path, X_OK) == 0)
            return path;
    return {};
}

// An attribute of the element with id="status" in the dumped DOM.
std::string status_attribute(const std::string& dom, const std::string& name)
{
    const auto at = dom.find("id=\"status\"");
    if (at == std::string::npos)
        return {};
    const auto end = dom.find('>', at);
    const std::regex attribute(name + "=\"([^\"]*)\"");
    std::smatch match;
    const std::string tag = dom.substr(at, end - at);
    return std::regex_search(tag, match, attribute) ? match[1].str() : std::string();
}

std::set<long long> drawn(const std::string& dom, const std::string& attribute)
{
    std::set<long long> out;
    const std::regex pattern(attribute + "=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(dom.begin(), dom.end(), pattern); it != std::sregex_iterator(); ++it)
        out.insert(std::stoll((*it)[1].str()));
    return out;
}

struct PageCase {
    const char* name;
    std::vector<std::string> traces;
    bool outside = false;  // a release came from outside the traced processes
};

class TimelinePageInBrowser : public SuiteTest, public testing::WithParamInterface<PageCase> {};

TEST_P(TimelinePageInBrowser, DrawsEveryCallArrowAndObjectWithoutAnError)
{
    const std::string chromium = chromium_path();
    if (chromium.empty())
        GTEST_SKIP() << "headless Chromium is not installed (apt-get install chromium): the page is not drawn";
    Options options;
    options.args = {"--html", "run.html"};
    for (const auto& name : GetParam().traces)
        options.args.push_back((fixtures / (name + ".trace")).string());
    options.in = Io::closed;
    const Result made = run("timeline", options);
    ASSERT_EQ(made.exit, exited(0)) << made.err;
    const std::string page = read_file(dir / "run.html");
    const json_reader::Json data = embedded_run(page);

    Options browser;
    browser.args = {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync", "--user-data-dir=" + (dir / "profile").string(),
                    "--enable-logging=stderr", "--v=0", "--dump-dom", "file://" + (dir / "run.html").string() + "#selftest"};
    browser.env = {{"HOME", dir.string()}};
    browser.in = Io::closed;
    // A deadline for a browser starting on a loaded two-core machine, not a measure.
    const Result shown = run(chromium, browser, 180s);
    ASSERT_EQ(shown.exit, exited(0)) << shown.err;
    const std::string& dom = shown.out;

    EXPECT_EQ(status_attribute(dom, "data-ready"), "yes") << dom.substr(0, 2000);
    EXPECT_EQ(status_attribute(dom, "data-errors"), "0") << dom.substr(dom.find("id=\"status\""), 400);
    EXPECT_EQ(shown.err.find("Uncaught"), std::string::npos) << shown.err;
    // The page went through every step and described every call for its hover.
    EXPECT_EQ(status_attribute(dom, "data-described"), std::to_string(data["calls"].array.size()));
    // Each call released from outside the trace says where from in its hover text.
    const auto& calls = data["calls"].array;
    const auto outside = std::count_if(calls.begin(), calls.end(), [](const json_reader::Json& c) { return c.has("outside"); });
    EXPECT_EQ(status_attribute(dom, "data-outside"), std::to_string(outside));
    EXPECT_EQ(outside > 0, GetParam().outside);
    EXPECT_EQ(drawn(dom, "data-call"), ids(data["calls"], "id"));
    std::set<long long> arrows, objects;
    for (std::size_t i = 0; i < data["arrows"].array.size(); ++i)
        arrows.insert(static_cast<long long>(i));
    for (std::size_t i = 0; i < data["objects"].array.size(); ++i)
        objects.insert(static_cast<long long>(i));
    EXPECT_EQ(drawn(dom, "data-arrow"), arrows);
    EXPECT_EQ(drawn(dom, "data-object"), objects);
    // Every change of every object is a point on its graph.
    std::size_t changes = 0;
    for (const json_reader::Json& object : data["objects"].array)
        changes += object["history"].array.size();
    const std::regex change("data-change=\"[0-9]+:[0-9]+\"");
    EXPECT_EQ(static_cast<std::size_t>(std::distance(std::sregex_iterator(dom.begin(), dom.end(), change), std::sregex_iterator())),
              changes);
}

const PageCase page_cases[] = {
    {"fifos", {"fifo_writer", "fifo_reader"}},
    {"sockets", {"server", "client"}},
    {"msgqueue", {"msgq_send", "msgq_receive"}},
    {"pipe_to_child", {"pipe_to_child"}},
    {"semaphores", {"objects_sem_binary", "objects_sem_remove"}},
    {"signals", {"catch_int"}},
    {"stop", {"stop_target", "stop_sender"}, true},
};

INSTANTIATE_TEST_SUITE_P(Lessons, TimelinePageInBrowser, testing::ValuesIn(page_cases), case_name);

}  // namespace
