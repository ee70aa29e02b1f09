// What the tool makes outside its own memory, and its removal.
//
// FIFOs and socket files go into a private directory made for the run; queues and semaphore
// sets get keys formed from that directory. Each one, and each partner process, is listed
// here in the same stretch of code that makes it, with SIGINT, SIGTERM and SIGHUP blocked
// from before it exists until it is listed, and struck off when it is gone. Everything still
// listed is removed at the end of the run, and also when one of those signals arrives: the
// handler removes it and the process then dies of the signal.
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

// Installs the handler that removes everything listed and then dies of the signal, for
// SIGINT, SIGTERM and SIGHUP, except those this process started with ignored (under nohup,
// or SIGINT in a background job of a script): they stay ignored.
void handle_ending_signals();
// SIGINT, SIGTERM and SIGHUP: the signals that end a run.
sigset_t ending_signals();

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
// child (0 returned) the ending signals take their inherited action again, the partner dies
// with the measuring process, and its name (what ps shows) is "ipc_costs-peer". -1 with
// errno set when fork fails.
pid_t fork_partner();
// Waits for a partner (killed first with SIGKILL when `kill` is true) and strikes it off.
// Returns its wait status.
int reap_child(pid_t pid, bool kill);

}  // namespace scratch
