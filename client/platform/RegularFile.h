#pragma once

#include <QFile>
#include <QString>

namespace ko::platform {

// Opens a file that a variable or a setting names, refusing all but a regular file, and never
// waits on the way: opening a FIFO waits for its other end, and writing to one whose reader is
// slow or gone waits (or dies of SIGPIPE), which would hold the thread that asked (the GUI
// thread among them) for good. A missing file is created when the mode writes.
// Returns an empty string when `file` is open, else why it is not (`file` then stays closed).
QString openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode);

} // namespace ko::platform
