#include "QKugouBanzou.h"

#include "TnUtilities.h"

#include <QFile>
#include <QStandardPaths>
#include <QTextCodec>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>

namespace {

// Device and inode folded into one number: tells the file we hold open from one that took
// its name since.
quint64 identity_of(const struct stat &info)
{
    return (static_cast<quint64>(info.st_dev) << 40) ^ static_cast<quint64>(info.st_ino);
}

quint64 identity_of_path(const QString &path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return identity_of(info);
}

quint64 identity_of_handle(int fd)
{
    struct stat info { };
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return 0;
    return identity_of(info);
}

bool opens_song(const QString &line)
{
    return line.contains(QLatin1String("OnOpened")) && line.contains(QLatin1String("SongName"));
}

// The song's file name in a line that opens a song: the text after its last ':', without the
// extension. `line` comes without its line end, so a name without a dot stays whole.
QString song_of_line(const QString &line)
{
    QString name = line.split(QLatin1Char(':')).constLast();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    return name;
}

} // namespace

QKugouBanzou::QKugouBanzou(QObject *parent)
    : QObject(parent)
    , m_log_file(new QFile(log_path()))
{
    start_timer();
}

QKugouBanzou::~QKugouBanzou()
{
    delete m_log_file;
}

QString QKugouBanzou::log_path()
{
    QString base = appdata_path();
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/FXbanzou/log.txt");
}

void QKugouBanzou::start_timer()
{
    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(refresh_log()));
    m_timer->start();
}

void QKugouBanzou::stop()
{
    m_timer->stop();
    close_log();
}

QString QKugouBanzou::current_song() const
{
    QMutexLocker lock(&m_song_mutex);
    return m_song_name;
}

void QKugouBanzou::set_song(const QString &name)
{
    QMutexLocker lock(&m_song_mutex);
    m_song_name = name;
}

bool QKugouBanzou::open_log()
{
    // Unbuffered, so that each read asks the file for what was appended since.
    if (!m_log_file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    m_log_identity = identity_of_handle(m_log_file->handle());
    m_partial_line.clear();
    return true;
}

void QKugouBanzou::close_log()
{
    m_log_file->close();
    m_partial_line.clear();
    m_log_identity = 0;
}

bool QKugouBanzou::log_was_replaced() const
{
    return identity_of_path(m_log_file->fileName()) != m_log_identity;
}

QString QKugouBanzou::last_song_in(QByteArray *partial_line, const QByteArray &appended)
{
    QByteArray text = *partial_line + appended;
    const int end = text.lastIndexOf('\n') + 1;
    *partial_line = text.mid(std::max(end, text.size() - max_line_bytes));
    text.truncate(end);

    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QString last;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        const QString decoded = gbk->toUnicode(line);
        if (opens_song(decoded))
            last = song_of_line(decoded);
    }
    return last;
}

void QKugouBanzou::refresh_log()
{
    // A log deleted or replaced by a new file is read again from its top, as is one cut short.
    if (m_log_file->isOpen() && log_was_replaced())
        close_log();
    if (!m_log_file->isOpen() && !open_log())
        return;
    if (m_log_file->size() < m_log_file->pos()) {
        m_log_file->seek(0);
        m_partial_line.clear();
    }

    const QString last = last_song_in(&m_partial_line, m_log_file->readAll());
    if (!last.isEmpty())
        set_song(last);
}
