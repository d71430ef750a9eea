/*
 * Runs a real desktop for tests on an X display: openbox as window manager with a fixed
 * configuration, xcompmgr as compositing manager on demand, and a typing window of its own that
 * takes the focus and counts key presses. It all goes through one xcb connection apart from the
 * application's. read_events_until pumps that connection's events until a predicate holds,
 * counting the typing window's key presses on the way. ask_for_frame builds on it to learn that
 * the window manager has answered. Failures leave their reason for error().
 */
#include "ManagedDesktop.h"

#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <xcb/xcb.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>

namespace {

// Two desktops, so a window can be sent away from the one shown; new windows get the focus, and
// Ctrl+Alt+Left and Right switch desktops, as openbox's own configuration has it, whatever a
// user's configuration says. The keys name the desktop itself: a switch to the next one in a
// direction can wait, the keyboard grabbed, for the modifiers to be let go (once in a few runs
// the switch never came).
const char kOpenboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>2</number></desktops>
  <keyboard>
    <keybind key="C-A-Left"><action name="GoToDesktop"><to>1</to></action></keybind>
    <keybind key="C-A-Right"><action name="GoToDesktop"><to>2</to></action></keybind>
  </keyboard>
</openbox_config>
)";

// Requested origin of the 240×120 typing window.
constexpr uint32_t kTypingX = 900;
constexpr uint32_t kTypingY = 700;

} // namespace

ManagedDesktop::ManagedDesktop(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    // On failure m_connection stays null, and the methods that test it return failure or an empty
    // result.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        m_error = QStringLiteral("cannot connect to the X display %1").arg(display);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    // Both children get the test's display, and their output is discarded.
    for (QProcess *process : { &m_window_manager, &m_compositor }) {
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
    }
}

ManagedDesktop::~ManagedDesktop()
{
    stop(m_compositor);
    stop(m_window_manager);
    if (m_connection)
        xcb_disconnect(m_connection);
}

void ManagedDesktop::stop(QProcess &process)
{
    // Nothing to do for a process never started or already ended.
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGTERM first; SIGKILL only if the process is still running after hang_guard_ms.
    process.terminate();
    if (!process.waitForFinished(kotest::hang_guard_ms)) {
        process.kill();
        process.waitForFinished(kotest::hang_guard_ms);
    }
}

bool ManagedDesktop::fail(const QString &message)
{
    m_error = message;
    return false;
}

quint32 ManagedDesktop::atom(const char *name)
{
    // only_if_exists is 0, so unknown names are created; 0 comes back only when no reply arrives.
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection,
        xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const quint32 atom = reply ? reply->atom : 0;
    std::free(reply);
    return atom;
}

int ManagedDesktop::cardinal(quint32 window, quint32 property)
{
    // Reads only the first 32-bit item (length 1 counts 4-byte units), whatever the property's
    // type.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection,
        xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr);
    // -1 stands for a missing, empty or non-32-bit property, and Facts and current_desktop pass it
    // on as it is.
    int value = -1;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        value = int(*static_cast<const uint32_t *>(xcb_get_property_value(reply)));
    std::free(reply);
    return value;
}

void ManagedDesktop::ask_window_manager(
    quint32 window, quint32 type, std::initializer_list<uint32_t> data)
{
    // An EWMH request: a client message sent to the root with the substructure masks, which is
    // where a window manager receives requests about the windows it manages.
    xcb_client_message_event_t message {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    int i = 0;
    for (const uint32_t value : data) {
        // At most five 32-bit items fit; extra values are dropped, and missing ones stay zero.
        if (i < 5)
            message.data.data32[i++] = value;
    }
    xcb_send_event(m_connection, 0, m_root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char *>(&message));
}

bool ManagedDesktop::sync()
{
    if (!m_connection)
        return fail(QStringLiteral("no connection to the display"));
    // GetInputFocus is the round trip: once its reply comes, every earlier request has been
    // handled and the events sent before it are queued.
    xcb_get_input_focus_reply_t *reply
        = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    std::free(reply);
    return reply != nullptr || fail(QStringLiteral("the X server did not answer"));
}

bool ManagedDesktop::read_events_until(
    const std::function<bool(const void *event)> &done, int timeout_ms)
{
    // Buffered requests are flushed first, or they might never reach the server and the awaited
    // event would never come.
    xcb_flush(m_connection);
    const QDeadlineTimer deadline(timeout_ms);
    while (!xcb_connection_has_error(m_connection)) {
        xcb_generic_event_t *event = xcb_poll_for_event(m_connection);
        // With nothing queued, the socket is polled for at most 20 ms before the next try, so the
        // deadline is checked at least that often.
        if (!event) {
            if (deadline.hasExpired())
                return false;
            pollfd poller { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
            poll(&poller, 1, 20);
            continue;
        }
        // The top bit of response_type marks events sent with SendEvent, and masking it counts
        // those presses too. Presses are counted here because this loop consumes events that
        // take_key_presses would otherwise never see.
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS
            && reinterpret_cast<xcb_key_press_event_t *>(event)->event == m_typing_window)
            ++m_key_presses;
        // A null done only drains events until the deadline.
        const bool finished = done && done(event);
        std::free(event);
        if (finished)
            return true;
    }
    // A broken connection ends the loop as a failure.
    return false;
}

bool ManagedDesktop::start_window_manager()
{
    if (!m_connection)
        return false;
    // The configuration is written into m_config_dir at each start, so the user's own openbox
    // configuration plays no part.
    const QString config = m_config_dir.filePath(QStringLiteral("rc.xml"));
    QFile file(config);
    // The whole configuration must be written: kOpenboxConfig's size without its terminating zero.
    if (!m_config_dir.isValid() || !file.open(QIODevice::WriteOnly)
        || file.write(kOpenboxConfig) != qint64(sizeof kOpenboxConfig - 1))
        return fail(QStringLiteral("cannot write the window manager's configuration"));
    file.close();
    m_window_manager.start(QStringLiteral("openbox"),
        { QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), config });
    if (!m_window_manager.waitForStarted(kotest::hang_guard_ms))
        return fail(QStringLiteral("openbox does not start (is it installed?)"));
    // Requests sent before it takes the display, or while it starts up, are lost: asked again
    // until it answers.
    const QDeadlineTimer deadline(kotest::hang_guard_ms);
    // Each try waits 200 ms for an answer; the loop also gives up if openbox has exited.
    while (!ask_for_frame(200)) {
        if (deadline.hasExpired() || m_window_manager.state() == QProcess::NotRunning)
            return fail(QStringLiteral("openbox does not answer"));
    }
    return true;
}

bool ManagedDesktop::round_trip_through_window_manager()
{
    return ask_for_frame(kotest::hang_guard_ms)
        || fail(QStringLiteral("the window manager did not answer"));
}

bool ManagedDesktop::ask_for_frame(int timeout_ms)
{
    if (!m_connection)
        return false;
    // _NET_REQUEST_FRAME_EXTENTS asks the window manager to set _NET_FRAME_EXTENTS on a window not
    // yet mapped, so that property appearing shows the window manager has handled the request.
    const quint32 request = atom("_NET_REQUEST_FRAME_EXTENTS");
    const quint32 extents = atom("_NET_FRAME_EXTENTS");
    // A new probe on each try, so that a late answer to an earlier try, which concerns another
    // window, does not match.
    const xcb_window_t probe = xcb_generate_id(m_connection);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, m_root, 0, 0, 10, 10, 0,
        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    ask_window_manager(probe, request, {});
    // The PropertyChange mask set at creation is what brings the notify to this connection.
    const bool answered = read_events_until([&](const void *raw) {
        const auto *event = static_cast<const xcb_generic_event_t *>(raw);
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto *notify = static_cast<const xcb_property_notify_event_t *>(raw);
        return notify->window == probe && notify->atom == extents;
    }, timeout_ms);
    // The probe is destroyed whether or not it was answered; the flush sends the destroy without
    // waiting for it.
    xcb_destroy_window(m_connection, probe);
    xcb_flush(m_connection);
    return answered;
}

bool ManagedDesktop::start_compositor()
{
    if (!m_connection || compositor_running())
        return fail(QStringLiteral("no connection, or the compositing manager already runs"));
    m_compositor.start(QStringLiteral("xcompmgr"), QStringList());
    if (!m_compositor.waitForStarted(kotest::hang_guard_ms))
        return fail(QStringLiteral("xcompmgr does not start (is it installed?)"));
    const quint32 selection = atom("_NET_WM_CM_S0");
    // Polls until some client owns _NET_WM_CM_S0 or xcompmgr has exited; the second case ends the
    // wait early and fails below.
    const bool owned = QTest::qWaitFor(
        [&] {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
            const bool taken = owner && owner->owner != 0;
            std::free(owner);
            return taken || !compositor_running();
        },
        kotest::hang_guard_ms);
    // compositor_running is asked again, so an xcompmgr that took the selection and then exited
    // still counts as a failure.
    return (owned && compositor_running())
        || fail(QStringLiteral("xcompmgr did not take the compositing manager's selection"));
}

bool ManagedDesktop::stop_compositor()
{
    if (!compositor_running())
        return fail(QStringLiteral("no compositing manager runs"));
    // After the process is stopped, the selection's owner is polled until it reads 0, the point at
    // which the server has let the selection go.
    stop(m_compositor);
    const quint32 selection = atom("_NET_WM_CM_S0");
    const bool free = QTest::qWaitFor(
        [&] {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
            // A missing reply counts as still taken, so a broken connection cannot pass for a free
            // selection.
            const bool taken = !owner || owner->owner != 0;
            std::free(owner);
            return !taken;
        },
        kotest::hang_guard_ms);
    return free || fail(QStringLiteral("the compositing manager's selection stayed taken"));
}

bool ManagedDesktop::activate_typing_window()
{
    if (!m_connection)
        return false;
    // The typing window is created once and reused by later activations.
    if (!m_typing_window && !open_typing_window())
        return false;
    // Activated as a pager or taskbar asks for it (source 2), which a window manager obeys.
    ask_window_manager(m_typing_window, atom("_NET_ACTIVE_WINDOW"), { 2 });
    // Waits until the window manager answers; the focus itself is then polled for, up to
    // hang_guard_ms.
    if (!round_trip_through_window_manager())
        return false;
    if (!QTest::qWaitFor([&] { return typing_window_has_focus(); }, kotest::hang_guard_ms))
        return fail(QStringLiteral("the typing window did not get the focus"));
    // Presses counted so far are thrown away, so the next take_key_presses counts only keys typed
    // after activation.
    take_key_presses();
    return true;
}

bool ManagedDesktop::open_typing_window()
{
    m_typing_window = xcb_generate_id(m_connection);
    // Values go in the bit order of the value mask, BACK_PIXEL before EVENT_MASK. StructureNotify
    // brings the MapNotify awaited below; KeyPress lets the typing window's presses be counted.
    const uint32_t values[] = { 0xffffff,
        XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY };
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_typing_window, m_root, kTypingX,
        kTypingY, 240, 120, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
        XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const char title[] = "typing";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_typing_window, XCB_ATOM_WM_NAME,
        XCB_ATOM_STRING, 8, sizeof title - 1, title);
    xcb_map_window(m_connection, m_typing_window);
    // The window manager redirects the map request, so the MapNotify means openbox has let the
    // window appear.
    const bool mapped = read_events_until(
        [&](const void *raw) {
            const auto *event = static_cast<const xcb_generic_event_t *>(raw);
            return (event->response_type & 0x7f) == XCB_MAP_NOTIFY
                && static_cast<const xcb_map_notify_event_t *>(raw)->window == m_typing_window;
        },
        kotest::hang_guard_ms);
    return mapped || fail(QStringLiteral("the window manager did not map the typing window"));
}

bool ManagedDesktop::typing_window_has_focus()
{
    if (!m_connection || !m_typing_window)
        return false;
    xcb_get_input_focus_reply_t *reply
        = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    const bool ours = reply && reply->focus == m_typing_window;
    std::free(reply);
    return ours;
}

int ManagedDesktop::take_key_presses()
{
    // Every event the server sent before the answer is queued by then.
    if (sync()) {
        // Drains only what is already queued; events of other kinds are freed unread.
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS
                && reinterpret_cast<xcb_key_press_event_t *>(event)->event == m_typing_window)
                ++m_key_presses;
            std::free(event);
        }
    }
    // The total since the last take, including presses counted by read_events_until; the count
    // starts again from zero.
    const int presses = m_key_presses;
    m_key_presses = 0;
    return presses;
}

ManagedDesktop::Facts ManagedDesktop::facts(quint32 window)
{
    Facts facts;
    if (!m_connection)
        return facts;
    xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    // Viewable needs the window and all its ancestors mapped; no reply, as for a destroyed window,
    // gives false.
    facts.mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    // Each is -1 when the property is absent.
    facts.wm_state = cardinal(window, atom("WM_STATE"));
    facts.desktop = cardinal(window, atom("_NET_WM_DESKTOP"));
    // The window's origin in root coordinates, which takes in moves of the window manager's frame.
    xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr);
    if (at)
        facts.position = QPoint(at->dst_x, at->dst_y);
    std::free(at);
    return facts;
}

int ManagedDesktop::current_desktop()
{
    return m_connection ? cardinal(m_root, atom("_NET_CURRENT_DESKTOP")) : -1;
}

bool ManagedDesktop::send_to_desktop(quint32 window, int desktop)
{
    if (!m_connection)
        return false;
    // Asked as a pager asks (source 2).
    ask_window_manager(window, atom("_NET_WM_DESKTOP"), { uint32_t(desktop), 2 });
    if (!round_trip_through_window_manager())
        return false;
    // The request only asks; the move is polled until the window reports the new desktop and has
    // been unmapped.
    const bool moved = QTest::qWaitFor(
        [&] {
            const Facts now = facts(window);
            return now.desktop == desktop && !now.mapped;
        },
        kotest::hang_guard_ms);
    return moved
        || fail(QStringLiteral("the window did not go to desktop %1: %2")
                    .arg(desktop)
                    .arg(facts(window).describe()));
}

QString ManagedDesktop::Facts::describe() const
{
    return QStringLiteral("%1, WM_STATE %2, desktop %3, at %4,%5")
        .arg(mapped ? QStringLiteral("mapped") : QStringLiteral("not mapped"))
        .arg(wm_state)
        .arg(desktop)
        .arg(position.x())
        .arg(position.y());
}
