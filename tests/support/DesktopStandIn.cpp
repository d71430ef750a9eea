/*
 * Implements DesktopStandIn over its own xcb connection. The constructor connects and finds the
 * first screen's root, which paint_wallpaper and start_compositor then use. start_compositor and
 * stop_compositor pair through m_owner_window, which holds the owner window from a start until the
 * next stop. Each failure goes through fail, which stores the text that error() returns.
 */
#include "DesktopStandIn.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The compositing manager selection of screen 0; start_compositor passes its length without the
// terminating zero.
const char kSelection[] = "_NET_WM_CM_S0";

} // namespace

DesktopStandIn::DesktopStandIn(const QString &display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    // xcb_connect returns a connection object even when it fails, and that object must still be
    // disconnected; m_connection stays null, so the public calls fail early.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        m_error = QStringLiteral("cannot connect to the X display %1").arg(display);
        return;
    }
    m_connection = connection;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

DesktopStandIn::~DesktopStandIn()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

bool DesktopStandIn::fail(const QString &message)
{
    m_error = message;
    return false;
}

bool DesktopStandIn::sync()
{
    xcb_get_input_focus_reply_t *reply
        = xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
    std::free(reply);
    // A null reply means the connection broke.
    return reply != nullptr || fail(QStringLiteral("the X server did not answer"));
}

bool DesktopStandIn::paint_wallpaper(QRgb colour)
{
    if (!m_connection)
        return false;
    // A 24-bit TrueColor root takes the colour's 0xRRGGBB as its pixel value.
    const uint32_t pixel = colour & 0xffffff;
    // Setting the background does not repaint by itself; a clear with zero width and height covers
    // the whole root, so the new colour shows at once.
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXEL, &pixel);
    xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
    return sync();
}

bool DesktopStandIn::start_compositor()
{
    if (!m_connection || m_owner_window)
        return fail(QStringLiteral("no connection, or the selection is already held"));
    // only_if_exists is 0, so the server creates the atom if it does not know it yet.
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, sizeof kSelection - 1, kSelection), nullptr);
    if (!atom)
        return fail(QStringLiteral("cannot intern %1").arg(kSelection));
    const xcb_atom_t selection = atom->atom;
    std::free(atom);

    m_owner_window = xcb_generate_id(m_connection);
    // A 1×1 input-only window at -1,-1, never mapped: it only has to exist to own the selection.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_owner_window, m_root, -1, -1, 1, 1, 0,
        XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_set_selection_owner(m_connection, m_owner_window, selection, XCB_CURRENT_TIME);
    // SetSelectionOwner has no reply, so ownership is read back to confirm it.
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool ours = owner && owner->owner == m_owner_window;
    std::free(owner);
    return ours
        || fail(QStringLiteral("the X server did not give %1 to the stand-in").arg(kSelection));
}

bool DesktopStandIn::stop_compositor()
{
    if (!m_connection || !m_owner_window)
        return fail(QStringLiteral("the stand-in holds no selection"));
    // The owner's window going ends its ownership, as when a compositing manager exits.
    xcb_destroy_window(m_connection, m_owner_window);
    // Cleared so that a later start_compositor can take the selection again.
    m_owner_window = 0;
    // The round trip makes sure the server has handled the destruction before the caller looks for
    // the program's reaction.
    return sync();
}
