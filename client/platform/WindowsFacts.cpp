#include "WindowsFacts.h"

#include <QGuiApplication>
#include <QScreen>

namespace ko::platform {

WindowsFacts::~WindowsFacts() = default;

namespace {

// Not Windows: no release to read; the widths are the primary screen's, in device-independent
// and in device pixels, when an application with screens is running.
class SystemFacts final : public WindowsFacts {
public:
    bool isWindows10() const override { return false; }
    std::optional<QByteArray> releaseId() const override { return std::nullopt; }
    MonitorWidths desktopMonitorWidths() const override
    {
        const QScreen *screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
        if (!screen)
            return {};
        const int logical = screen->geometry().width();
        return { logical, qRound(logical * screen->devicePixelRatio()) };
    }
};

const WindowsFacts *facts_in_place = nullptr;

} // namespace

const WindowsFacts &windowsFacts()
{
    static const SystemFacts system_facts {};
    return facts_in_place ? *facts_in_place : system_facts;
}

void setWindowsFacts(const WindowsFacts *facts)
{
    facts_in_place = facts;
}

} // namespace ko::platform
