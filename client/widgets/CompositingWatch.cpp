#include "CompositingWatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

// Selection-owner notices of XFixes come first among its events.
constexpr int kXfixesSelectionNotify = 0;

bool compositing_on_x11()
{
    return QX11Info::isCompositingManagerRunning(QX11Info::appScreen());
}

} // namespace

CompositingWatch *CompositingWatch::instance()
{
    // Parented to the application, so it goes (and leaves the event dispatcher) with it; a later
    // application gets a watch of its own.
    static QPointer<CompositingWatch> watch;
    if (!watch)
        watch = new CompositingWatch;
    return watch;
}

CompositingWatch::CompositingWatch()
    : QObject(QCoreApplication::instance())
    , m_on_x11(QX11Info::isPlatformX11())
{
    if (!m_on_x11)
        return;
    m_compositing = compositing_on_x11();
    // Qt already asks XFixes about the selection; the notices pass this filter before Qt
    // records the new owner, so the answer is read once they have been handled.
    xcb_connection_t *connection = QX11Info::connection();
    const char name[] = "XFIXES";
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, uint16_t(std::strlen(name)), name), nullptr);
    if (reply && reply->present) {
        m_xfixes_event = reply->first_event + kXfixesSelectionNotify;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    std::free(reply);
}

CompositingWatch::~CompositingWatch()
{
    if (m_xfixes_event && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CompositingWatch::nativeEventFilter(const QByteArray &type, void *message, long *)
{
    if (type != "xcb_generic_event_t" || m_recheck_queued)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // Every selection (the clipboard's too) sends these; a recheck is only a read of Qt's flag.
    if ((event->response_type & 0x7f) == m_xfixes_event) {
        m_recheck_queued = true;
        QMetaObject::invokeMethod(this, &CompositingWatch::recheck, Qt::QueuedConnection);
    }
    return false;
}

void CompositingWatch::recheck()
{
    m_recheck_queued = false;
    const bool now = compositing_on_x11();
    if (now == m_compositing)
        return;
    m_compositing = now;
    emit compositing_changed(now);
}
