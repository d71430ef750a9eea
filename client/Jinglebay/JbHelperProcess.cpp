#include "JbHelperProcess.h"

#include "HiddenProcess.h"

#include <QDir>

void start_helper_process()
{
    // The outcome is deliberately ignored: the board works without the helper.
    ko::platform::start_hidden_process(
        QStringLiteral("node"), { QStringLiteral("start.js") }, QDir::currentPath());
}
