/*
 * Mounts a FUSE helper program on a folder and polls the mount table until the mount shows up. If
 * the helper ends or hangs, it gives up with the helper's output as the error. release, which the
 * destructor also calls, kills the helper and lazily unmounts the folder. waiting_threads lets a
 * test see which threads of a process the kernel is holding for the stalled file system.
 */
#include "StalledFolder.h"

#include "TestWaits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

StalledFolder::~StalledFolder()
{
    release();
}

bool StalledFolder::mount(const QString &folder, Hold hold)
{
    // The path is made absolute because mounted() compares it with the absolute mount points
    // listed in mountinfo.
    m_folder = QFileInfo(folder).absoluteFilePath();
    if (!QDir().mkpath(m_folder)) {
        m_error = QStringLiteral("cannot make %1").arg(m_folder);
        return false;
    }
    m_fs.setProcessChannelMode(QProcess::MergedChannels);
    m_fs.start(QStringLiteral(KO_STALLING_FS_PROGRAM),
        { m_folder, hold == Hold::Listing ? QStringLiteral("listing") : QStringLiteral("entry") });
    const QDeadlineTimer guard(kotest::hang_guard_ms);
    while (!mounted()) {
        // A helper that exited or a deadline that passed ends the wait. The merged stdout and
        // stderr explain why.
        if (m_fs.state() == QProcess::NotRunning || guard.hasExpired()) {
            m_fs.kill();
            m_fs.waitForFinished(kotest::hang_guard_ms);
            m_error = QStringLiteral("the FUSE file system does not come up (is fuse3 installed, "
                                     "is /dev/fuse there?): ")
                + QString::fromLocal8Bit(m_fs.readAll());
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

void StalledFolder::release()
{
    // A helper that was never started or has already ended makes release do nothing, so calling it
    // twice is harmless.
    if (m_fs.state() == QProcess::NotRunning)
        return;
    m_fs.kill();
    m_fs.waitForFinished(kotest::hang_guard_ms);
    // -z detaches lazily, so the unmount goes ahead even while calls into the folder are still
    // held.
    QProcess::execute(
        QStringLiteral("fusermount3"), { QStringLiteral("-u"), QStringLiteral("-z"), m_folder });
}

bool StalledFolder::mounted() const
{
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // The fifth field is the mount point, with blanks and the like escaped as octal.
    const QByteArray point = QFile::encodeName(m_folder);
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        // value(4) gives an empty array for lines with fewer fields, including the empty last
        // line, so those never match.
        if (line.split(' ').value(4) == point)
            return true;
    }
    return false;
}

QList<qint64> StalledFolder::waiting_threads(qint64 pid)
{
    QList<qint64> waiting;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    // Each thread of the process has its own folder under task, and its wchan names the kernel
    // function it sleeps in.
    for (const QString &tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile wchan(tasks + QLatin1Char('/') + tid + QStringLiteral("/wchan"));
        // Where the kernel holds a thread whose call a FUSE file system has not answered.
        if (wchan.open(QIODevice::ReadOnly) && wchan.readAll().startsWith("request_wait_answer"))
            waiting << tid.toLongLong();
    }
    return waiting;
}
