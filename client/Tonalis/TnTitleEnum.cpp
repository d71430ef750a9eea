/*
 * Polls the desktop for the players listed in the table and turns what each one shows into a song
 * title. The constructor fills the icon map, registers the players and starts a 2000 ms timer. On
 * each tick the record list is locked and every record's title is shifted. Each record then gets
 * its processes and a candidate title from window titles, tray tool tips or the accompaniment
 * tool. The title is published on the data bus when it changed, the player runs and the title is
 * not ignored. Records are created once and never freed, so pointers handed to other threads stay
 * valid.
 */
#include "TnTitleEnum.h"

#include "Desktop.h"
#include "KoDataBus.h"
#include "QKugouBanzou.h"
#include "TnAppInfo.h"
#include "TnPlayerNames.h"

#include <QCoreApplication>
#include <QSet>
#include <QThread>
#include <QTimer>

namespace {

const QString kIconFolder = QStringLiteral(":/Tonalis/Resources/img/");
// Class names are read into 256 characters, titles arrive with at most 255.
constexpr int kClassNameChars = 255;

// Records are handed to other threads by address and must outlive every watcher; they stay
// reachable from here until the process ends.
void keep_for_process(TnAppInfo *record)
{
    // Allocated and never freed, so the list outlives static destruction at exit and every record
    // stays reachable.
    static std::mutex mutex;
    static auto *kept = new QVector<TnAppInfo *>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->append(record);
}

} // namespace

TnTitleEnum::TnTitleEnum(QObject *parent)
    : QObject(parent)
{
    // Registering the pointer type under this name lets queued signals carry TnAppInfo* from the
    // watcher's thread to the GUI thread.
    qRegisterMetaType<TnAppInfo *>("TnAppInfo*");
    using namespace tn_player;
    // Must be filled before register_players, because add_player copies each record's icon from
    // this map.
    m_icons = {
        { kugou, kIconFolder + QStringLiteral("kugou.png") },
        { qqmusic, kIconFolder + QStringLiteral("qqmusic.png") },
        { cloudmusic, kIconFolder + QStringLiteral("neteasemusic.png") },
        { wesing, kIconFolder + QStringLiteral("quanmin.png") },
        { kuwo, kIconFolder + QStringLiteral("kuwo.png") },
        { baidu, kIconFolder + QStringLiteral("baidumusic.png") },
        { xiami, kIconFolder + QStringLiteral("xiami.png") },
        { foobar, kIconFolder + QStringLiteral("foobar.png") },
        { banzou, kIconFolder + QStringLiteral("fanxing.png") },
        { mvbox, kIconFolder + QStringLiteral("mvbox.png") },
    };
    m_accompaniment = new QKugouBanzou(this);
    m_timer = new QTimer(this);
    m_timer->setInterval(2000);
    register_players();
    connect(m_timer, SIGNAL(timeout()), this, SLOT(refresh_windows_window()));
    m_timer->start();
}

TnTitleEnum::~TnTitleEnum() = default;

bool TnTitleEnum::is_ignored_title(const QString &title)
{
    // Matching is exact: a title that merely contains one of these texts is not ignored.
    static const QSet<QString> ignored {
        QStringLiteral("TXMenuWindow"),
        QStringLiteral("在线升级"),
        QStringLiteral("推荐歌单"),
        QStringLiteral("手机传歌"),
        QStringLiteral("MvBoxPlayer"),
    };
    return ignored.contains(title);
}

QString TnTitleEnum::icon_path(const QString &exe_name) const
{
    return m_icons.value(exe_name);
}

QVector<TnAppInfo *> TnTitleEnum::players() const
{
    // Returns a copy taken under the lock, so the caller can iterate while the timer thread keeps
    // scanning.
    std::lock_guard<std::mutex> lock(m_list_mutex);
    return m_records;
}

void TnTitleEnum::register_players()
{
    using namespace tn_player;
    const QString dash = QStringLiteral(" - ");
    add_player(kugou, QStringLiteral("kugou_ui"), QStringLiteral("酷狗音乐"), dash);
    add_player(qqmusic, QStringLiteral("TXGuiFoundation"), QStringLiteral("QQ音乐"), dash);
    add_player(
        cloudmusic, QStringLiteral("OrpheusBrowserHost"), QStringLiteral("网易云音乐"), dash);
    // Shares QQ's window class. The two are told apart because windows are matched only against
    // processes of the record's own executable.
    add_player(wesing, QStringLiteral("TXGuiFoundation"), QStringLiteral("全民K歌"), QString());
    add_player(
        kuwo, QStringLiteral("kwmusicmaindlg"), QStringLiteral("酷我音乐"), QStringLiteral("-"));
    add_player(baidu, QStringLiteral("#32770"), QStringLiteral("千千音乐"), dash);
    add_player(xiami, QStringLiteral("XiamiHome"), QStringLiteral("虾米音乐"), QString());
    add_player(foobar, QStringLiteral("{97E27FAA-C0B3-4b8e-A693-ED7881E99FC1}"),
        QStringLiteral("Foobar2000"), dash);
    // Has no window class; its title comes from the accompaniment tool instead of window titles.
    add_player(banzou, QString(), QStringLiteral("酷狗直播伴侣"), dash)
        ->set_use_window_enumeration(false);
    // Its title is read from its tray icon's tool tip, so no process or window scan is done for
    // it.
    add_player(mvbox, QString(), QStringLiteral("MvBox"), dash)->set_use_tray_tooltip(true);
    // May stay empty; read_tray_tooltips then reads nothing.
    m_tray = ko::platform::desktop().openTray();
}

TnAppInfo *TnTitleEnum::add_player(const QString &exe_name, const QString &window_class,
    const QString &display_name, const QString &separator)
{
    std::lock_guard<std::mutex> lock(m_list_mutex);
    auto *record = new TnAppInfo(exe_name, window_class, display_name, separator);
    keep_for_process(record);
    record->set_icon(m_icons.value(exe_name));
    m_records.append(record);
    return record;
}

void TnTitleEnum::stop()
{
    m_timer->stop();
    m_accompaniment->stop();
    m_tray.reset();
    // When the watcher never left the application's thread, that thread's loop is left running.
    QThread *own = thread();
    if (QCoreApplication::instance() && own != QCoreApplication::instance()->thread())
        own->quit();
}

void TnTitleEnum::refresh_windows_window()
{
    std::lock_guard<std::mutex> lock(m_list_mutex);
    for (TnAppInfo *record : qAsConst(m_records))
        record->shift_title();
    for (TnAppInfo *record : qAsConst(m_records)) {
        if (record->use_tray_tooltip()) {
            read_tray_tooltips(record);
        } else {
            const QVector<std::uint32_t> pids = scan_process(record);
            if (record->use_window_enumeration())
                enum_windows(record, pids);
            else
                record->set_title(m_accompaniment->current_song());
        }
        // For example, an unchanged title, a stopped player or the title "TXMenuWindow" publishes
        // nothing.
        if (record->changed() && record->running() && !is_ignored_title(record->title())) {
            record->publish_title();
            // Emitted on the data bus, not on this object's own app_change_signal.
            emit KoDataBus::instance()->app_change_signal(record);
        }
    }
}

QVector<std::uint32_t> TnTitleEnum::scan_process(TnAppInfo *record)
{
    const auto snapshot = ko::platform::desktop().processes();
    // Without a snapshot, the recorded pid is kept and neither the running state nor any signal is
    // touched, so a failed snapshot never reports the player as stopped.
    if (!snapshot) {
        const std::uint32_t pid = record->pid();
        return pid ? QVector<std::uint32_t> { pid } : QVector<std::uint32_t> {};
    }
    QVector<std::uint32_t> pids;
    for (const ko::platform::ProcessEntry &process : *snapshot) {
        if (process.exe_name == record->exe_name())
            pids.append(process.pid);
    }
    if (!pids.isEmpty()) {
        // Only a change of the first pid counts. With pids {4120, 5300} and 4120 recorded, nothing
        // is emitted. If 4120 ends and {5300} remains, the record moves to 5300 and the status
        // signal fires once.
        if (pids.first() != record->pid()) {
            record->set_running(true);
            record->set_pid(pids.first());
            emit app_status_change_signal(record);
        }
    } else if (record->pid() != 0) {
        record->set_running(false);
        record->set_pid(0);
        emit app_status_change_signal(record);
    }
    return pids;
}

// Every qualifying window goes to set_title, topmost first, so the last one that the player's
// normaliser accepts sets this cycle's title. Windows of any process of the player count: a
// player may show its song in a window of its second process.
void TnTitleEnum::enum_windows(TnAppInfo *record, const QVector<std::uint32_t> &pids)
{
    if (pids.isEmpty())
        return;
    const QString window_class = record->window_class();
    const QVector<ko::platform::WindowEntry> windows = ko::platform::desktop().topLevelWindows();
    for (const ko::platform::WindowEntry &window : windows) {
        if (!pids.contains(window.pid) || window.owned)
            continue;
        const QString class_name = window.class_name.left(kClassNameChars);
        // The taskbar and the desktop are skipped even when their process is in the list.
        if (class_name == QLatin1String("Shell_TrayWnd") || class_name == QLatin1String("Progman"))
            continue;
        QString title = window.title.left(ko::platform::WINDOW_TITLE_MAX_CHARS);
        // A read cut inside a character outside the basic plane keeps half of it: drop that
        // half, or it reaches the server as a replacement character.
        if (!title.isEmpty() && title.at(title.size() - 1).isHighSurrogate())
            title.chop(1);
        // The class must equal the record's exactly; set_title is called once per matching window,
        // and later calls override earlier ones.
        if (class_name == window_class && !title.isEmpty() && !is_ignored_title(title))
            record->set_title(title);
    }
}

void TnTitleEnum::read_tray_tooltips(TnAppInfo *record)
{
    // Without a tray, the running state is left as it was.
    if (!m_tray)
        return;
    const bool was_running = record->running();
    bool found = false;
    const QVector<ko::platform::TrayButton> buttons = m_tray->buttons();
    for (const ko::platform::TrayButton &button : buttons) {
        if (button.state != ko::platform::TrayButton::State::Data)
            continue;
        // A substring match on the executable path; the first matching button wins.
        if (button.exe_path.contains(record->exe_name())) {
            record->set_title(button.tooltip);
            found = true;
            break;
        }
    }
    record->set_running(found);
    // The pid is non-zero exactly when the running flag is set, as for records found by process
    // scan.
    record->set_pid(found ? 1 : 0);
    if (found != was_running)
        emit app_status_change_signal(record);
}
