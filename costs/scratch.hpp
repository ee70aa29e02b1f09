// What the tool makes outside its own memory, and its removal.
//
// FIFOs and socket files go into a private directory made for the run; queues and semaphore
// sets get keys formed from that directory. Each one, and each partner process, is listed
// here the moment it exists and struck off when it is gone. Everything still listed is
// removed at the end of the run, and also when SIGINT, SIGTERM or SIGHUP arrives: the handler
// removes it (with async-signal-safe calls only) and the process then dies of the signal.
#pragma once

#include <string>
#include <sys/types.h>

namespace scratch {

// Makes the private directory under $TMPDIR (or /tmp) and installs the signal handlers.
// False, with errno set, when the directory cannot be made.
bool begin();
// Removes everything still listed, the directory last.
void finish();

const std::string& directory();
// A path inside the private directory.
std::string path(const char* name);

// A FIFO or socket file made at path; forget_file unlinks it.
void note_file(const std::string& path);
void forget_file(const std::string& path);

// A new message queue or semaphore set of nsems semaphores, exclusively created with a key
// formed from the private directory (the first free project identifier) and mode 0600.
// Returns its identifier and sets key, or -1 with errno set.
int new_queue(key_t& key);
int new_semaphores(int nsems, key_t& key);
// Removes the object of the key (when it still exists) and strikes the key off.
void forget_queue(key_t key);
void forget_semaphores(key_t key);

// A partner process, killed and reaped if still listed at the end.
void note_child(pid_t pid);
// Waits for it (killed first with SIGKILL when `kill` is true) and strikes it off.
void reap_child(pid_t pid, bool kill);

// In a new partner process: the signals take their default action again there, and the
// partner is killed when the measuring process dies.
void in_child();
// The signals the handler takes, blocked in the calling thread (for partner threads, so that
// the main thread is the one that cleans up).
void block_signals_in_thread();

}  // namespace scratch
