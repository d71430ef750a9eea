#pragma once

#include <QString>
#include <QStringList>

namespace ko::platform {

// Starts `program` detached, hidden, from `working_directory`, with its standard input,
// output and error going nowhere, and leaves it running after this process ends. A program
// without a folder is looked up on PATH. Prints nothing.
// Returns 0 when the program started, otherwise a non-zero code (1: it could not be started,
// e.g. it is missing or not executable; 2: the program name is empty).
int start_hidden_process(
    const QString &program, const QStringList &arguments, const QString &working_directory);

} // namespace ko::platform
