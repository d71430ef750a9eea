#pragma once

#include <QByteArray>
#include <QString>

namespace ko::platform {

// Files that hold what is the user's alone (the stores, with the sign-in session), and the
// folders the programs make for them. Paths are the bytes handed to the system unchanged.

// Makes `folder` and its missing parents, each one it makes open to its owner only (0700).
// Folders that exist are left as they are: the user's own folders are theirs to set. True when
// `folder` is a folder afterwards.
bool makePrivatePath(const QString &folder);

// Creates an empty file at `path`, open to its owner only (0600) from the moment it exists,
// when nothing is there. A link that names nothing yet (or a chain of such links) is followed
// and the file it names is made so; anything else there is neither opened nor followed. Empty
// text when the file was made or something is there already, else why not.
QString createPrivateFile(const QByteArray &path);

// An existing regular file (links followed) that its group or others may use loses those
// rights; its owner's stay as they are. Empty text when done or there was nothing to do, else
// why not.
QString tightenPrivateFile(const QByteArray &path);

// What lies at `path`, links followed. Looking never opens it, so a FIFO does not wait.
enum class PathKind { Missing, RegularFile, Folder, Other };
PathKind pathKind(const QByteArray &path);

// Whether the existing file at `path` cannot be written by this process, or is marked read-only
// (no write right for anyone): the superuser would write such a file all the same, against what
// the user asked of it.
bool isReadOnlyFile(const QByteArray &path);

} // namespace ko::platform
