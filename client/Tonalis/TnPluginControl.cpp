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

// What the controller knows of each kind of plug-in: its window class, the short name it is
// announced under, where its scale and key selectors are, and whether a selector's list is
// walked with the keyboard.
struct PluginKind {
    int type;
    const char *window_class;
    const char *short_name;
    QPointF scale_point;
    QPointF key_point;
    bool keyboard;
};
const PluginKind kKinds[] = {
    { 1, "AT5PluginWnd", "5", QPointF(142, 133), QPointF(46, 133), true },
    { 2, "ATEvoPluginWndClass", "6", QPointF(337, 28), QPointF(279, 28), true },
    { 3, "JUCE_17106b9703f", "auto tune", QPointF(140, 30), QPointF(204, 30), false },
};

const PluginKind *kind_of_type(int type)
{
    for (const PluginKind &kind : kKinds) {
        if (kind.type == type)
            return &kind;
    }
    return nullptr;
}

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
    const PluginKind *kind = kind_of_type(type);
    return kind ? QString::fromUtf8(kind->short_name) : QString();
}

qint64 point_param(int x, int y)
{
    return (static_cast<qint64>(y & 0xFFFF) << 16) | (x & 0xFFFF);
}

// The position parameter of a point of the plug-in's window at the given density factor,
// `below` unscaled pixels lower.
qint64 scaled_point_param(const QPointF &point, float factor, int below = 0)
{
    return point_param(
        static_cast<int>(point.x() * factor), static_cast<int>(point.y() * factor + below));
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
    // An unknown type keeps the points of the last known one.
    if (const PluginKind *kind = kind_of_type(type)) {
        m_scale_point = kind->scale_point;
        m_key_point = kind->key_point;
        m_keyboard = kind->keyboard;
    }
}

KeyIndices TnPluginControl::key_indices(const QString &kn) const
{
    const KeyScale parsed = parse_keynote(kn);
    KeyIndices indices;
    indices.scale = m_scales.value(parsed.scale, 0);
    indices.key = m_keys.value(parsed.key, -1);
    if (indices.key < 0)
        indices.key = m_keys.value(parsed.key + QLatin1Char(' ') + parsed.scale, 0);
    return indices;
}

void TnPluginControl::update_key_string(QString kn)
{
    const KeyIndices indices = key_indices(kn);
    apply_key(indices.scale, indices.key);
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
    const qint64 where = scaled_point_param(point, factor());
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
    post(WM_MOUSEMOVE, 0, scaled_point_param(m_scale_point, factor(), 10), true);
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
