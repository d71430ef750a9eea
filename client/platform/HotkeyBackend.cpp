#include "HotkeyBackend.h"

#include "HotkeyRegistry.h"
#include "X11HotkeyBackend.h"

#include <QGuiApplication>

namespace ko::platform {

HotkeyBackend::~HotkeyBackend() = default;

bool HotkeyBackend::pressed(Shortcut shortcut)
{
    return HotkeyRegistry::instance().deliver(shortcut);
}

namespace {

// No system-wide keys on this platform: nothing can be grabbed.
class NullHotkeyBackend final : public HotkeyBackend {
public:
    bool grab(Shortcut) override { return false; }
    void ungrab(Shortcut) override { }
};

HotkeyBackend *backend_in_place = nullptr;

} // namespace

HotkeyBackend &hotkeyBackend()
{
    static NullHotkeyBackend null_backend;
    // Chosen once there is an application to ask; never destroyed, since hotkeys may be released
    // after every static object is gone.
    static HotkeyBackend *platform_backend = nullptr;
    if (backend_in_place)
        return *backend_in_place;
    if (!platform_backend && qGuiApp) {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            platform_backend = createX11HotkeyBackend();
        else
            platform_backend = &null_backend;
    }
    return platform_backend ? *platform_backend : null_backend;
}

void setHotkeyBackend(HotkeyBackend *backend)
{
    backend_in_place = backend;
}

} // namespace ko::platform
