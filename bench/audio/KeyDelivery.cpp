/*
 * Grabs one key combination on the X root window and, on a reader thread, records the monotonic
 * time of each KeyPress it receives; delivery_ms later matches those times against the moments
 * keys were sent. The reader uses the display that start opened, and stop joins the reader before
 * closing that display. The arrival list is shared between the reader and delivery_ms under
 * m_mutex.
 */
#include "KeyDelivery.h"

#include "SinkRecorder.h"

#include <poll.h>

#include <cmath>

// Xlib last: its macros (None, Bool, KeyPress) clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// Set by the error handler: an Xlib error handler takes no user data, so the grab's error code
// comes back through here.
int g_x_error = 0;

int remember_x_error(Display *, XErrorEvent *event)
{
    g_x_error = event->error_code;
    return 0;
}

} // namespace

bool KeyDelivery::start(const char *keysym, unsigned modifiers)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym));
    XErrorHandler previous = XSetErrorHandler(remember_x_error);
    g_x_error = 0;
    // Grabbed under each combination of CapsLock and NumLock, since X matches the modifier state
    // exactly and a lit lock would otherwise miss the grab.
    for (const unsigned locks :
        { 0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask) })
        XGrabKey(display, code, modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
            GrabModeAsync);
    // XSync waits until the server has processed the grabs, so an error such as BadAccess (another
    // client holds the key) reaches remember_x_error while it is installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    // code is 0 when the keysym is unknown to this display.
    if (code == 0 || g_x_error != 0) {
        XCloseDisplay(display);
        return false;
    }
    m_display = display;
    m_stopping = false;
    m_reader = std::thread([this] { read_events(); });
    return true;
}

void KeyDelivery::stop()
{
    m_stopping = true;
    if (m_reader.joinable())
        m_reader.join();
    if (m_display)
        XCloseDisplay(static_cast<Display *>(m_display));
    m_display = nullptr;
}

void KeyDelivery::read_events()
{
    auto *display = static_cast<Display *>(m_display);
    pollfd input { ConnectionNumber(display), POLLIN, 0 };
    while (!m_stopping) {
        // Events may already sit in Xlib's queue, where poll on the socket cannot see them, hence
        // XPending first; the 100 ms timeout lets the loop notice m_stopping.
        if (XPending(display) == 0 && poll(&input, 1, 100) <= 0)
            continue;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == KeyPress) {
                // Dated before taking the lock, so that a delivery_ms holding it cannot delay the
                // time.
                const double arrival = SinkRecorder::now();
                const std::lock_guard guard(m_mutex);
                m_arrivals.push_back(arrival);
            }
        }
    }
}

double KeyDelivery::delivery_ms(double sent, double until) const
{
    const std::lock_guard guard(m_mutex);
    // Arrivals are kept in the order read, so the first one strictly inside (sent, until) is the
    // earliest.
    for (const double arrival : m_arrivals) {
        if (arrival > sent && arrival < until)
            return 1000.0 * (arrival - sent);
    }
    return NAN;
}
