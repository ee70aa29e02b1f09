// What the tour's tests share: the catalogue of the programs as the tour reads it, the tour
// run as a user would (its scratch directories inside the test's directory), and checks on
// what it prints.
#pragma once

#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tour_test {

using namespace harness;

// The catalogue (tour.d/catalogue): one record per program or subsystem, each field with
// its values (a field given twice has two).
struct Record {
    std::string name;
    std::map<std::string, std::vector<std::string>> fields;
    std::string field(const std::string& key) const
    {
        const auto found = fields.find(key);
        return found == fields.end() || found->second.empty() ? std::string() : found->second.front();
    }
};

inline fs::path catalogue_path() { return source_dir() / "tour.d" / "catalogue"; }

// A copy of the catalogue in folder, with the lesson text from replaced by to, for a tour run
// with SYSWALK_CATALOGUE; empty when the catalogue has no such text.
inline fs::path catalogue_changed(const fs::path& folder, const std::string& from, const std::string& to)
{
    std::string text = read_file(catalogue_path());
    const std::size_t at = text.find(from);
    if (at == std::string::npos)
        return {};
    text.replace(at, from.size(), to);
    const fs::path copy = folder / "catalogue";
    std::ofstream(copy) << text;
    return copy;
}

inline std::vector<Record> read_catalogue(const fs::path& path = catalogue_path())
{
    std::vector<Record> records;
    std::ifstream file(path);
    bool open = false;
    for (std::string line; std::getline(file, line);) {
        if (line.empty()) {
            open = false;
            continue;
        }
        if (line[0] == '#')
            continue;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos)
            continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (!open) {
            records.push_back({value, {}});
            open = true;
        }
        records.back().fields[key].push_back(value);
    }
    return records;
}

inline const std::vector<Record>& catalogue()
{
    static const std::vector<Record> records = read_catalogue();
    return records;
}

inline std::vector<Record> program_records()
{
    std::vector<Record> found;
    for (const auto& record : catalogue())
        if (record.fields.count("program"))
            found.push_back(record);
    return found;
}

inline std::vector<std::string> catalogue_programs()
{
    std::vector<std::string> names;
    for (const auto& record : program_records())
        names.push_back(record.name);
    return names;
}

// The project identifiers of the System V keys the programs form.
inline std::set<int> project_ids()
{
    std::set<int> ids;
    for (const auto& record : program_records())
        if (const std::string key = record.field("key"); !key.empty())
            ids.insert(std::stoi(key));
    return ids;
}

const std::string socket_name = "\x0d\xe6";

inline std::string tour_path() { return (source_dir() / "tour").string(); }
// The programs under test: build/default/bin, or build/sanitize/bin in the sanitizer build.
inline std::string bin_dir() { return fs::path(program_path("pipe_to_child")).parent_path().string(); }

inline bool is_named_pipe(const fs::path& path) { return fs::is_fifo(fs::symlink_status(path)); }

// A key as the tour shows it: hexadecimal as ipcs shows it, then the decimal the programs print.
inline std::string key_words(key_t key)
{
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(key));
    return std::string(hex) + " (" + std::to_string(key) + " in decimal)";
}

inline bool queue_exists(key_t key) { return msgget(key, 0) != -1; }
// Whether the queue of this id is still there. Once the tour has removed a scratch directory,
// its key bits are free: a queue made by another test can have the same key, never the same id.
inline bool queue_id_exists(int id)
{
    msqid_ds status{};
    return msgctl(id, IPC_STAT, &status) == 0;
}
inline bool set_exists(key_t key) { return semget(key, 0, 0) != -1; }

// Whether the texts appear in the text in this order.
inline ::testing::AssertionResult in_order_of(const std::string& text, const std::vector<std::string>& texts)
{
    std::size_t at = 0;
    for (const auto& wanted : texts) {
        const std::size_t found = text.find(wanted, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << wanted << "\" after offset " << at << " in:\n" << text;
        at = found + wanted.size();
    }
    return ::testing::AssertionSuccess();
}

// Whether text holds every one of the texts, anywhere.
inline ::testing::AssertionResult holds_all(const std::string& text, const std::vector<std::string>& texts)
{
    for (const auto& wanted : texts)
        if (text.find(wanted) == std::string::npos)
            return ::testing::AssertionFailure() << "no \"" << wanted << "\" in:\n" << text;
    return ::testing::AssertionSuccess();
}

// The file of the scratch directory that the tour's output names on "tour: ... DIR/NAME".
inline std::string file_named(const std::string& out, const std::string& lead)
{
    std::smatch match;
    return std::regex_search(out, match, std::regex(lead + " (/[^\n ]+)")) ? match[1].str() : std::string();
}

// The processes whose working directory is folder or inside it: what a run there left running.
inline std::vector<pid_t> processes_in(const fs::path& folder)
{
    std::vector<pid_t> found;
    std::error_code error;
    const fs::path inside = fs::weakly_canonical(folder, error);
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
        const auto [end, at] = std::mismatch(inside.begin(), inside.end(), cwd.begin(), cwd.end());
        if (!gone && end == inside.end())
            found.push_back(std::stoi(name));
    }
    return found;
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
        options.unset_env = {"TMUX", "TMUX_PANE", "SYSWALK_CATALOGUE"};
        options.in = Io::null;
        return options;
    }
    Result tour(std::vector<std::string> args, milliseconds timeout = 60s)
    {
        return run(tour_path(), tour_options(std::move(args)), timeout);
    }
    // Queues and semaphore sets keyed to the tour's scratch directories go with the test.
    void TearDown() override
    {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(dir, ignored)) {
            if (entry.path().filename().string().rfind("syswalk-", 0) != 0 || !entry.is_directory(ignored))
                continue;
            for (int id : project_ids()) {
                const key_t key = ftok(entry.path().c_str(), id);
                if (const int queue = msgget(key, 0); queue != -1)
                    msgctl(queue, IPC_RMID, nullptr);
                if (const int set = semget(key, 0, 0); set != -1)
                    semctl(set, 0, IPC_RMID);
            }
        }
        SuiteTest::TearDown();
    }
    // The scratch directory the tour names on its line "tour: scratch directory: DIR".
    static fs::path scratch_of(const std::string& out)
    {
        std::smatch match;
        const std::regex line("scratch directory:? (/[^\n ]+)");
        return std::regex_search(out, match, line) ? fs::path(match[1].str()) : fs::path();
    }
};

}  // namespace tour_test
