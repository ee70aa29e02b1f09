// What the tool makes outside its own memory, and its removal.
//
// FIFOs and socket files go into a private directory made for the run; queues and semaphore
// sets get keys formed from that directory. Each one, and each partner process, is listed
// here in the same stretch of code that makes it, with every signal that may end the run
// blocked from before it exists until it is listed, and struck off when it is gone.
// Everything still listed is removed at the end of the run, and also when a signal ends it:
// the main thread removes it and the process then dies of that signal, so whoever started it
// sees the true cause.
#pragma once

#include <csignal>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>

namespace scratch {

// Makes the private directory under $TMPDIR (or /tmp). False, with errno set, when it cannot
// be made.
bool begin();
// Removes everything still listed, the directory last.
void finish();

// Installs the handler that removes everything listed and then dies of the signal, for every
// ending signal (below) except those this process started with ignored (under nohup, or
// SIGINT in a background job of a script): they stay ignored. Also notes whether SIGUSR1
// and SIGALRM came ignored, for end_run. Called before anything is made or forked.
void handle_ending_signals();
// The signals that end a run. Every signal whose default action ends a process and that
// comes from outside it: the terminal's (SIGINT, SIGQUIT, SIGHUP), kill's (SIGTERM, SIGUSR2,
// SIGABRT, SIGPIPE, SIGPWR, SIGIO, the real-time signals...), a limit's (SIGXCPU, SIGXFSZ).
// SIGUSR1 and SIGALRM end it too when they come from outside, but the run uses them itself
// and they have handlers of their own (see from_outside). Left out: the faults of the
// process's own instructions (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS), after which
// its memory, this list included, is not to be trusted; SIGKILL, which cannot be caught; and
// the signals that stop a process or do nothing by default.
sigset_t ending_signals();
// The ending signals, SIGUSR1 and SIGALRM: every signal whose handler may end the run. They
// are blocked while the list changes, and while any of the run's handlers runs.
sigset_t signals_that_may_end();

// Whether a SIGUSR1 or SIGALRM (sig) came from outside the run: sent by kill, tgkill or
// sigqueue from a process that is neither this one, the measuring process of this partner,
// nor one of its partners; or handed on by another thread of the run as such. Not the tick
// of the run's own timer, nor anything the kernel sent. Async-signal-safe.
bool from_outside(int sig, const siginfo_t& info);
// Ends the run because of a signal from outside, as the handler of the ending signals does:
// in the main thread, removes everything listed and dies of the signal; in another thread
// of the run, hands the signal to the main thread (which then ends the run) and returns; in
// a partner process, or any other child, dies of it. Does nothing when the process started
// with the signal ignored. Async-signal-safe.
void end_run(int sig);

// A FIFO made in the private directory and listed; its path, or empty with errno set.
std::string new_fifo(const char* name);
// Binds a socket to a file of that name in the private directory and lists the file; its
// path, or empty with errno set (ENAMETOOLONG when the path does not fit an address).
std::string bind_in_directory(int socket, const char* name);
// Unlinks a listed file and strikes it off.
void forget_file(const std::string& path);

// A new message queue or semaphore set of nsems semaphores, exclusively created with a key
// formed from the private directory (the first free project identifier) and mode 0600.
// Returns its identifier and sets key, or -1 with errno set.
int new_queue(key_t& key);
int new_semaphores(int nsems, key_t& key);
// Removes the object of the key (when it still exists) and strikes the key off.
void forget_queue(key_t key);
void forget_semaphores(key_t key);

// Forks a partner process, listed in the parent before any signal can end the run. In the
// child (0 returned) the ending signals take their inherited action again (but SIGPIPE stays
// ignored, so that a partner writing to a side that is gone gets EPIPE), the partner dies
// with the measuring process, and its name (what ps shows) is "ipc_costs-peer". -1 with
// errno set when fork fails.
pid_t fork_partner();
// Waits for a partner (killed first with SIGKILL when `kill` is true) and strikes it off.
// Returns its wait status.
int reap_child(pid_t pid, bool kill);

}  // namespace scratch
