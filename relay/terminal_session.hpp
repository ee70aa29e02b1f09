// A command run on a pseudo-terminal of our own, as a learner's shell runs a command in the
// foreground of the learner's terminal, with a relay standing at its keyboard and screen.
//
// The processes: the relay holds the terminal's master side. A leader process leads the
// terminal's session (as the learner's shell does) and runs the command in a process group
// of its own, the terminal's foreground group, so the terminal's interrupt key reaches the
// command and not the leader. The leader lives until the relay has seen the last process
// leave the terminal, so the end of the command hangs up none that it left behind there,
// as under a learner's shell; and it is their subreaper where the system allows it, so they
// stay descendants of the relay (whoever ends the relay's processes finds them too).
#pragma once

#include "fd.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace relay {

// How long a command may stay stopped before the relay gives up on it. A learner's shell
// would show it stopped and take the next command; under the relay nobody types fg, and the
// tour continues a stopped lesson (stop_target) a pause of a few seconds after it saw it
// stop: a minute is far beyond that, and short of a run that hangs for good.
inline constexpr std::chrono::seconds default_stopped_limit{60};

// The terminal and its leader, owned: going away, it hangs the terminal up (which ends the
// leader and, unless they ignore it, the command's processes) and reaps the leader.
class Session {
public:
    Session(std::string name, Fd master, Fd release, Fd reports, pid_t leader)
        : name_(std::move(name)), master_(std::move(master)), release_(std::move(release)),
          reports_(std::move(reports)), leader_(leader) {}
    Session(Session&& other) noexcept
        : name_(std::move(other.name_)), master_(std::move(other.master_)), release_(std::move(other.release_)),
          reports_(std::move(other.reports_)), leader_(std::exchange(other.leader_, -1)) {}
    Session& operator=(Session&&) = delete;
    Session(const Session&) = delete;
    ~Session();

    const std::string& name() const { return name_; }  // the command's first word
    int master() const { return master_.get(); }
    // Where the leader tells each stop and continuation of the command (see relay).
    int reports() const { return reports_.get(); }
    // Lets the leader go and waits for it: the command's status as a shell gives it, 128 + N
    // after a death by signal N. Called once no process holds the terminal.
    int await();

private:
    std::string name_;
    Fd master_;   // the terminal's master side: the keyboard and the screen
    Fd release_;  // closed to let the leader go (it waits for the end of this pipe)
    Fd reports_;  // the leader's reports of the command's stops, non-blocking
    pid_t leader_ = -1;
};

// Starts command (its first word found on PATH) on a new terminal of 80 columns and 24
// rows, with the kernel's settings of a new terminal (echo, canonical lines, the interrupt
// key, \n shown as \r\n) and every signal at its default action. Throws std::system_error
// when no terminal or process can be had; a command that cannot be run says so on the
// terminal and ends with status 127.
Session start_session(const std::vector<std::string>& command);

// What the relay did with the screen.
struct Relayed {
    int output_error = 0;  // errno of the first write to output that failed, or 0
    bool hung_up = false;  // the command stayed stopped past the limit, and was hung up
};

// Copies keys from input to the terminal and what the terminal shows to output, as they
// come, until no process holds the terminal any more. The end of input is typed as the
// terminal's end-of-file key (Ctrl-D), once. Before keys are typed, what the terminal
// already shows is copied out: a learner types after reading the prompt, and an interrupt
// key would otherwise discard output not yet read (the terminal flushes its queues).
//
// A command that stops (SIGSTOP from another process, SIGTSTP) is left stopped, for whoever
// continues it; once it has stayed stopped for stopped_limit, the relay says so on standard
// error and treats its process group as a closing terminal treats a stopped foreground
// group: SIGHUP, then SIGCONT, which ends it unless it ignores the hang-up.
Relayed relay(const Session& session, int input, int output,
              std::chrono::seconds stopped_limit = default_stopped_limit);

// The status a shell gives for a wait status.
int shell_status(int wait_status);

}  // namespace relay
