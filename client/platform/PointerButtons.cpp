/*
 * Answers whether any mouse button is down. On X11 it asks the server for the pointer state of the
 * root window, and it falls back to Qt's own record when not on X11 or when the query gets no
 * connection or no reply.
 */
#include "PointerButtons.h"

#include <QGuiApplication>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>

namespace ko::platform {

bool mouse_button_held()
{
    if (QX11Info::isPlatformX11()) {
        if (xcb_connection_t *connection = QX11Info::connection()) {
            // The cookie is sent and waited for at once; a null reply falls through to Qt's
            // record.
            xcb_query_pointer_reply_t *reply = xcb_query_pointer_reply(
                connection, xcb_query_pointer(connection, QX11Info::appRootWindow()), nullptr);
            if (reply) {
                // Buttons 4 and 5, the wheel's, count as held too.
                const bool held = (reply->mask
                                      & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3
                                          | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5))
                    != 0;
                // xcb replies are malloc'd and must be freed with free().
                std::free(reply);
                return held;
            }
        }
    }
    return QGuiApplication::mouseButtons() != Qt::NoButton;
}

} // namespace ko::platform
