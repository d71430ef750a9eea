/*
 * Wraps QProcess::startDetached so that the started program gets none of this process's streams:
 * all three standard streams go to the null device. The QProcess object only carries the settings
 * and is discarded on return.
 */
#include "HiddenProcess.h"

#include <QProcess>

namespace ko::platform {

int start_hidden_process(
    const QString &program, const QStringList &arguments, const QString &working_directory)
{
    if (program.isEmpty())
        return 2;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(working_directory);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached() ? 0 : 1;
}

} // namespace ko::platform
