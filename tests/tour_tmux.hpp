// A tmux server of a test's own for the tour's tests of its panes, and the fixture that runs
// the tour inside it.
#pragma once

#include "tour_fixture.hpp"

#include <algorithm>
#include <sys/wait.h>

namespace tour_test {

// A tmux server of the test's own (its socket in the test's directory), killed at the end
// with everything running in it.
class TmuxServer {
public:
    // The test's own server, or (with a name) the server of that socket name in socket_dir.
    explicit TmuxServer(const fs::path& socket_dir, std::string name = {})
        : socket_dir_(socket_dir), name_(name.empty() ? "tour-test-" + std::to_string(getpid()) : std::move(name))
    {
    }
    ~TmuxServer()
    {
        std::vector<pid_t> pids = pane_pids();
        if (server_pid_ <= 0)
            server_pid_ = static_cast<pid_t>(std::atoi(tmux({"display-message", "-p", "#{pid}"}).out.c_str()));
        if (server_pid_ > 0)
            pids.push_back(server_pid_);
        tmux({"kill-server"});
        // The server and its panes' processes come back to the test process to be reaped.
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            eventually(2s, [&] { return waitpid(pid, nullptr, WNOHANG) != 0; });
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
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

    // Starts a detached session of the size running the shell command.
    bool start(const std::string& command, int width = 200, int height = 50)
    {
        if (tmux({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), command}).exit !=
            exited(0))
            return false;
        const std::string pid = tmux({"display-message", "-p", "#{pid}"}).out;
        server_pid_ = static_cast<pid_t>(std::atoi(pid.c_str()));
        return true;
    }

    // The id of the pane titled with a program's name, once there is one.
    std::string pane(const std::string& title) const
    {
        std::string id;
        eventually(20s, [&] {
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
    // The screen with the lines scrolled off above it, wrapped lines joined.
    std::string history(const std::string& pane) const
    {
        return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", pane}).out;
    }

    bool screen_shows(const std::string& pane, const std::string& text, milliseconds timeout = 20s) const
    {
        return eventually(timeout, [&] { return history(pane).find(text) != std::string::npos; });
    }
    bool screen_matches(const std::string& pane, const std::regex& pattern, milliseconds timeout = 20s) const
    {
        return eventually(timeout, [&] { return std::regex_search(history(pane), pattern); });
    }
    // Whether the last line written in the pane is a call that has begun and not returned:
    // it starts with the call's name and has no result (" = ") yet.
    bool call_pending(const std::string& pane, const std::vector<std::string>& calls, milliseconds timeout = 20s) const
    {
        return eventually(
            timeout, [&] {
                std::string last;
                for (const auto& line : lines(screen(pane)))
                    if (line.find_first_not_of(' ') != std::string::npos)
                        last = line;
                return last.find(") = ") == std::string::npos &&
                       std::any_of(calls.begin(), calls.end(),
                                   [&](const std::string& call) { return last.rfind(call + "(", 0) == 0; });
            });
    }
    bool call_pending(const std::string& pane, const std::string& call, milliseconds timeout = 20s) const
    {
        return call_pending(pane, std::vector<std::string>{call}, timeout);
    }
    void keys(const std::string& pane, std::vector<std::string> keys) const
    {
        keys.insert(keys.begin(), {"send-keys", "-t", pane});
        tmux(keys);
    }
    void type(const std::string& pane, const std::string& text) const
    {
        tmux({"send-keys", "-t", pane, "-l", text});
        tmux({"send-keys", "-t", pane, "Enter"});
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
    // A bash that outlives a Ctrl-C typed for the tour's program runs the tour.
    std::string tour_in_tmux(const std::string& arguments, const std::string& environment = "") const
    {
        return "bash -c \"trap : INT; env " + environment + " SYSWALK_BIN='" + bin_dir() + "' TMPDIR='" +
               dir.string() + "' '" + tour_path() + "' " + arguments + " 2>&1; echo tour status \\$?; exec sleep 600\"";
    }
};

}  // namespace tour_test
