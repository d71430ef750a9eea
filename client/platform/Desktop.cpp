#include "Desktop.h"

#include "SimulatedDesktop.h"

#include <atomic>

namespace ko::platform {

DesktopTray::~DesktopTray() = default;
Desktop::~Desktop() = default;

namespace {
// Read by the watcher thread while a test on the GUI thread may swap it.
std::atomic<Desktop *> desktop_in_place { nullptr };
} // namespace

Desktop &desktop()
{
    if (Desktop *in_place = desktop_in_place.load(std::memory_order_acquire))
        return *in_place;
    return SimulatedDesktop::process();
}

void setDesktop(Desktop *desktop)
{
    desktop_in_place.store(desktop, std::memory_order_release);
}

} // namespace ko::platform
