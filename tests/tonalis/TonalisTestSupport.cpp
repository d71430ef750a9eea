#include "TonalisTestSupport.h"

#include "TnAppInfo.h"
#include "TnTitleEnum.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>
#include <QTimer>

TnAppInfo *player(const TnTitleEnum &watcher, const QString &exe_name)
{
    for (TnAppInfo *record : watcher.players()) {
        if (record->exe_name() == exe_name)
            return record;
    }
    return nullptr;
}

void hold_timers(TnTitleEnum &watcher)
{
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
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::Append))
        file.write(gbk(text));
}
