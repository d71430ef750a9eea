#pragma once

#include <QString>

// A small file system of the test's own: a tmpfs of a fixed size, mounted in a mount namespace
// of this process alone, so that a test can fill a disk without touching the machine's.
namespace kotest {

// Mounts a tmpfs of `bytes` on a new folder below the system's temporary folder and returns
// the folder; empty, with `why` said, when that cannot be done (no right to make a mount
// namespace). Call it before the process starts any thread (before the application object):
// the namespace is the calling thread's. The mount goes with the process; the folder is
// removed at exit.
QString mount_small_file_system(qint64 bytes, QString *why);

// Writes the file `filler` until its file system has no room left; false when it never filled.
bool fill_file_system(const QString &filler);

} // namespace kotest
