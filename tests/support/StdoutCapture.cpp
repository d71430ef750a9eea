/*
 * Points a file descriptor at a file in the object's own temporary folder until stop() puts the
 * saved descriptor back and reads that file as UTF-8. Capturing starts in the constructor; text(),
 * error_lines() and the destructor all go through stop(), which acts once, so later calls return
 * the same text.
 */
#include "StdoutCapture.h"

#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutCapture::StdoutCapture(int fd)
    : m_fd(fd)
{
    // Flushes every stdio stream so that output buffered before the capture still goes to the old
    // target.
    std::fflush(nullptr);
    m_saved_fd = ::dup(m_fd);
    const QByteArray file = m_dir.filePath(QStringLiteral("stdout")).toLocal8Bit();
    const int target = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(target, m_fd);
    ::close(target);
}

StdoutCapture::~StdoutCapture()
{
    stop();
}

void StdoutCapture::stop()
{
    if (m_saved_fd < 0)
        return;
    // Flushes again so that buffered output written during the capture lands in the file before it
    // is read.
    std::fflush(nullptr);
    ::dup2(m_saved_fd, m_fd);
    ::close(m_saved_fd);
    m_saved_fd = -1;
    QFile file(m_dir.filePath(QStringLiteral("stdout")));
    if (file.open(QIODevice::ReadOnly))
        m_text = QString::fromUtf8(file.readAll());
}

QString StdoutCapture::text()
{
    stop();
    return m_text;
}

QStringList StdoutCapture::error_lines()
{
    QStringList errors;
    const QStringList lines = text().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("error:")))
            errors.append(line);
    }
    return errors;
}
