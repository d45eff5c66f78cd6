#pragma once
// The advisory lock (flock) by which a file of the program's tells that a living process uses
// it: the lock file of a working file, or the mark of a working folder. For the files of this
// folder only.
//
// The process that makes the file locks it and holds the lock for as long as the file is in
// use; the system lets go of it when the process ends, however it ends. A clean-up takes the lock
// without waiting, so a file it gets is one that no living process uses, whatever process
// namespace, sandbox or machine that process runs in. A lock belongs to the open file, not to its
// name: after locking, both sides look whether the name still leads to the file they locked.
//
// Both sides open the file for reading and writing: NFS takes an exclusive lock only on such a
// file. Nothing ever reads or writes a locked file, for CIFS makes the lock a mandatory one that
// refuses every other descriptor's reads and writes.

#include <string>

namespace meldo::platform {

// What a file system that keeps no locks at all (NFS without its lock service, some FUSE file
// systems: ENOLCK, EOPNOTSUPP, ENOSYS) means to the caller. A maker goes on without the lock:
// such a file system gives no clean-up the lock either, so none takes the file. A clean-up
// takes nothing there.
enum class WithoutLocks { GoOn, Fail };

// Whether a lock's error `error` means that the file system keeps no locks at all.
bool keeps_no_locks(int error);

// Makes the file `name` in the open folder `folder` (never over an existing name, never through a
// link) open for reading and writing, and locks it. Answers the open file, or -1 with errno: the
// creation's own error (EEXIST when the name is taken), EAGAIN when another run's clean-up took
// the new file before its lock, so that another name is to be tried, or the lock's own error. A
// name made here and not locked is removed again.
int create_locked_file(int folder, const std::string& name, WithoutLocks without_locks);

// Opens the regular file `name` in `folder` and locks it without waiting. Answers the open file,
// or -1 with errno: ENOENT when there is none, EINVAL when it is a link or anything but a regular
// file, the lock's error when a living process holds it, or EAGAIN when the name led to another
// file once the lock was taken.
int lock_unheld_file(int folder, const std::string& name);

// Removes `name` in `folder` when it still names the open file `fd`; true when it went.
bool remove_if_named(int folder, const std::string& name, int fd);

} // namespace meldo::platform
