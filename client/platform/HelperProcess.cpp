/*
 * Starts the helper script with the Node.js runtime through the hidden-process starter and turns
 * its 0/non-zero result into a shell-style status. After a failure, the PATH lookup only picks
 * which error code to report.
 */
#include "HelperProcess.h"

#include "DesktopConstants.h"
#include "HiddenProcess.h"

#include <QDir>
#include <QStandardPaths>

int start_helper_process()
{
    const QString runtime = QStringLiteral("node");
    if (ko::platform::start_hidden_process(
            runtime, { QStringLiteral("start.js") }, QDir::currentPath())
        == 0)
        return 1;
    return QStandardPaths::findExecutable(runtime).isEmpty()
        ? static_cast<int>(ko::platform::ERROR_FILE_NOT_FOUND)
        : static_cast<int>(ko::platform::ERROR_ACCESS_DENIED);
}
