/*
 * Runs xbindkeys in the foreground on a configuration written from the bindings, so that each key
 * combination starts paplay on its sink. Those paplay processes are found afterwards by the folder
 * their files lie in, and the destructor stops xbindkeys.
 */
#include "PaplayOnKeys.h"

#include "JinglebayRun.h"
#include "ThreadScheduling.h"

#include <QDir>
#include <QFile>
#include <QTest>

PaplayOnKeys::~PaplayOnKeys()
{
    if (m_xbindkeys.state() == QProcess::NotRunning)
        return;
    m_xbindkeys.terminate();
    // Asked to end with SIGTERM first, and killed only if it has not ended within 2 s.
    if (!m_xbindkeys.waitForFinished(2000)) {
        m_xbindkeys.kill();
        m_xbindkeys.waitForFinished(2000);
    }
}

bool PaplayOnKeys::start(
    const QString &folder, const QVector<Binding> &bindings, const char *held_keysym)
{
    m_folder = folder;
    QByteArray text;
    for (const Binding &binding : bindings)
        text += QStringLiteral("\"paplay -d %1 '%2'\"\n  %3\n")
                    .arg(binding.sink, binding.file, binding.keys)
                    .toUtf8();
    const QString path = QDir(folder).filePath(QStringLiteral("xbindkeysrc"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    m_xbindkeys.setProcessChannelMode(QProcess::ForwardedChannels);
    m_xbindkeys.start(QStringLiteral("xbindkeys"), { "-n", "-f", path });
    // Started is not enough: xbindkeys counts as ready only once jbtest::key_grabbed_elsewhere
    // reports the key held with Ctrl+Shift+Alt, checked for up to 10 s.
    return m_xbindkeys.waitForStarted()
        && QTest::qWaitFor(
            [&] { return jbtest::key_grabbed_elsewhere(held_keysym, jbtest::x_ctrl_shift_alt); },
            10000);
}

QList<qint64> PaplayOnKeys::players() const
{
    // Its files lie in the folder it was given.
    return processes_named(QStringLiteral("paplay"), m_folder);
}

qint64 pulse_pid()
{
    QFile file(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse/pid"));
    // A missing or unreadable file gives -1; contents that are not a number give 0.
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : -1;
}
