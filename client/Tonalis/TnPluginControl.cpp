#include "TnPluginControl.h"

#include "Desktop.h"
#include "DesktopConstants.h"
#include "KoDataBus.h"
#include "TnUtilities.h"

#include <QMutexLocker>
#include <QTimer>

#include <cstdio>

namespace {

using namespace ko::platform;

// Window trees deeper than this below the top level are not searched: a pathological tree must
// not exhaust the stack, and no host nests its plug-in this deep.
constexpr int kTopDepth = 3;
constexpr int kMaxDepth = kTopDepth + 64;

constexpr qint64 kKeyPressFlags = 0x00010001;
constexpr qint64 kKeyReleaseFlags = 0xC0010001;

struct PluginKind {
    int type;
    const char *window_class;
};
constexpr PluginKind kKinds[] = {
    { 1, "AT5PluginWnd" },
    { 2, "ATEvoPluginWndClass" },
    { 3, "JUCE_17106b9703f" },
};

int type_of_class(const QString &class_name)
{
    for (const PluginKind &kind : kKinds) {
        if (class_name == QLatin1String(kind.window_class))
            return kind.type;
    }
    return 0;
}

QString short_name(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("5");
    case 2:
        return QStringLiteral("6");
    case 3:
        return QStringLiteral("auto tune");
    default:
        return QString();
    }
}

qint64 point_param(int x, int y)
{
    return (static_cast<qint64>(y & 0xFFFF) << 16) | (x & 0xFFFF);
}

void report(const PostResult &result)
{
    if (result.ok)
        std::fputs("发送窗口消息成功\n", stdout);
    else
        std::printf("发送窗口消息失败%u\n", result.error);
    std::fflush(stdout);
}

} // namespace

TnPluginControl *TnPluginControl::instance()
{
    static auto *const control = new TnPluginControl;
    return control;
}

TnPluginControl::TnPluginControl(QObject *parent)
    : QObject(parent)
{
    m_scales = {
        { QStringLiteral("Major"), 1 },
        { QStringLiteral("Minor"), 2 },
        { QStringLiteral("Chromatic"), 3 },
    };
    m_keys = {
        { QStringLiteral("C"), 1 },
        { QStringLiteral("Db"), 2 },
        { QStringLiteral("D"), 3 },
        { QStringLiteral("Eb"), 4 },
        { QStringLiteral("E"), 5 },
        { QStringLiteral("F"), 6 },
        { QStringLiteral("F#"), 7 },
        { QStringLiteral("G"), 8 },
        { QStringLiteral("Ab"), 9 },
        { QStringLiteral("A"), 10 },
        { QStringLiteral("Bb"), 11 },
        { QStringLiteral("B"), 12 },
        { QStringLiteral("Gb Major"), 7 },
        { QStringLiteral("Gb Minor"), 9 },
    };
    set_plugin_type(2);
    m_timer = new QTimer(this);
    m_timer->setInterval(2000);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(dect_plugin()));
    m_timer->start();
}

void TnPluginControl::set_auto_mode(bool on)
{
    m_auto_mode = on;
}

bool TnPluginControl::toggle_dpi_scaling()
{
    m_dpi_scaling = !m_dpi_scaling;
    return m_dpi_scaling;
}

void TnPluginControl::set_plugin_type(int type)
{
    m_plugin_type = type;
    switch (type) {
    case 1:
        m_scale_point = QPointF(142, 133);
        m_key_point = QPointF(46, 133);
        m_keyboard = true;
        break;
    case 2:
        m_scale_point = QPointF(337, 28);
        m_key_point = QPointF(279, 28);
        m_keyboard = true;
        break;
    case 3:
        m_scale_point = QPointF(140, 30);
        m_key_point = QPointF(204, 30);
        m_keyboard = false;
        break;
    default:
        break;
    }
}

void TnPluginControl::update_key_string(QString kn)
{
    const KeyScale parsed = parse_keynote(kn);
    const int scale_index = m_scales.value(parsed.scale, 0);
    int key_index = m_keys.value(parsed.key, -1);
    if (key_index < 0)
        key_index = m_keys.value(parsed.key + QLatin1Char(' ') + parsed.scale, 0);
    apply_key(scale_index, key_index);
}

void TnPluginControl::apply_key(int scale_index, int key_index)
{
    if (!m_auto_mode)
        return;
    QMutexLocker lock(&m_mutex);
    m_plugin_window = NO_WINDOW;
    find_plugin_window(NO_WINDOW, kTopDepth);
    click_scale_point(scale_index);
    click_key_point(key_index);
}

void TnPluginControl::dect_plugin()
{
    QMutexLocker lock(&m_mutex);
    m_plugin_window = NO_WINDOW;
    find_plugin_window(NO_WINDOW, kTopDepth);
    // Announced with the lock held: the receivers must not apply a key or detect.
    if (m_plugin_window != NO_WINDOW)
        emit KoDataBus::instance()->tonal_plugin_enable(true, short_name(m_plugin_type));
    else
        emit KoDataBus::instance()->tonal_plugin_enable(false, QString());
}

// Depth first: a plug-in among a parent's children ends the walk of those children; any other
// child's subtree is searched first, and a later match anywhere overwrites an earlier one.
void TnPluginControl::find_plugin_window(quint64 parent, int depth)
{
    if (depth > kMaxDepth)
        return;
    const QVector<WindowEntry> children = desktop().childWindows(parent);
    for (const WindowEntry &child : children) {
        const int type = type_of_class(child.class_name);
        if (type != 0) {
            m_plugin_window = child.id;
            set_plugin_type(type);
            return;
        }
        find_plugin_window(child.id, depth + 1);
    }
}

float TnPluginControl::factor() const
{
    return m_dpi_scaling ? dpi_factor() : 1.0f;
}

void TnPluginControl::post(quint32 message, quint64 wparam, qint64 lparam, bool report_result)
{
    const PostResult result = desktop().postMessage(m_plugin_window, message, wparam, lparam);
    if (report_result)
        report(result);
}

void TnPluginControl::click_at(const QPointF &point)
{
    const float f = factor();
    const qint64 where
        = point_param(static_cast<int>(point.x() * f), static_cast<int>(point.y() * f));
    post(WM_LBUTTONDOWN, MK_LBUTTON, where, true);
    post(WM_LBUTTONUP, MK_LBUTTON, where, true);
}

void TnPluginControl::click_scale_point(int count)
{
    if (m_plugin_window == NO_WINDOW)
        return;
    click_at(m_scale_point);
    if (m_keyboard)
        press_down(count);
    else
        move_after_click();
}

// The third kind of plug-in opens its scale list under the pointer: it gets the focus and the
// mouse moves 10 pixels below the click, with no key strokes.
void TnPluginControl::move_after_click()
{
    if (m_plugin_window == NO_WINDOW)
        return;
    desktop().setFocus(m_plugin_window);
    const float f = factor();
    const int x = static_cast<int>(m_scale_point.x() * f);
    const int y = static_cast<int>(m_scale_point.y() * f + 10);
    post(WM_MOUSEMOVE, 0, point_param(x, y), true);
}

void TnPluginControl::click_key_point(int count)
{
    if (m_plugin_window == NO_WINDOW)
        return;
    click_at(m_key_point);
    press_down(count);
}

// Enter goes out as a key-down carrying a release's flags, with no key-up after it: that is
// what the plug-ins have always been sent.
void TnPluginControl::press_down(int count)
{
    if (m_plugin_window == NO_WINDOW)
        return;
    for (int i = 0; i < count; ++i) {
        post(WM_KEYDOWN, VK_DOWN, kKeyPressFlags, false);
        post(WM_KEYUP, VK_DOWN, kKeyReleaseFlags, true);
    }
    post(WM_KEYDOWN, VK_RETURN, kKeyReleaseFlags, false);
}

// The root window is the user's whole host program: the one hidden is remembered so that it is
// the one shown again, also after the plug-in has gone.
void TnPluginControl::show_plugin(bool b)
{
    if (b && m_hidden_root != NO_WINDOW) {
        restore_hidden_plugin();
        return;
    }
    if (m_plugin_window == NO_WINDOW)
        return;
    const WindowId root = desktop().rootWindow(m_plugin_window);
    if (root == NO_WINDOW)
        return;
    desktop().showWindow(root, b ? SW_RESTORE : SW_HIDE);
    if (!b)
        m_hidden_root = root;
}

void TnPluginControl::restore_hidden_plugin()
{
    const WindowId root = m_hidden_root;
    m_hidden_root = NO_WINDOW;
    if (root != NO_WINDOW)
        desktop().showWindow(root, SW_RESTORE);
}
