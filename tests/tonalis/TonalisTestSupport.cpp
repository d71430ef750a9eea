/*
 * Helpers for tests that run Tonalis parts in process. They find a watcher's player record, stop
 * its timers, add windows to a simulated desktop, write GBK text, and set up the store and HTTP
 * client as the program does.
 */
#include "TonalisTestSupport.h"

#include "KoHttpClient.h"
#include "KoTonalClientPolicy.h"
#include "TnAppInfo.h"
#include "TnLocalDb.h"
#include "TnTitleEnum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>

TnAppInfo *player(const TnTitleEnum &watcher, const QString &exe_name)
{
    // The first record with this exe name wins; nullptr when none matches.
    for (TnAppInfo *record : watcher.players()) {
        if (record->exe_name() == exe_name)
            return record;
    }
    return nullptr;
}

void hold_timers(TnTitleEnum &watcher)
{
    // findChildren searches recursively, so timers owned by child objects stop too.
    for (QTimer *timer : watcher.findChildren<QTimer *>())
        timer->stop();
}

ko::platform::WindowId add_window(ko::platform::SimulatedDesktop &desktop, quint32 pid,
    const QString &class_name, const QString &title)
{
    ko::platform::WindowEntry window;
    window.pid = pid;
    window.class_name = class_name;
    window.title = title;
    return desktop.addWindow(window);
}

QByteArray gbk(const QString &text)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(text);
}

void append_gbk(const QString &path, const QString &text)
{
    // The parent folder is created first so that opening for append can create the file.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(gbk(text));
}

bool open_tonal_client(const QString &folder, const QUrl &base_url)
{
    // These environment changes are process-wide and remain after the function returns.
    qputenv("APPDATA", folder.toUtf8());
    qputenv("KO_API_BASE_URL", base_url.toEncoded());
    TnLocalDb::instance()->set_path(QDir(folder).filePath(QStringLiteral("tn.db")).toStdString());
    if (!TnLocalDb::instance()->open())
        return false;
    // Each failing step returns false at once; instance() is called only after the policy is set.
    if (!KoHttpClient::use_policy(std::make_unique<KoTonalClientPolicy>()))
        return false;
    KoHttpClient::instance();
    return true;
}
