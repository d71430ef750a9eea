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
    m_tail.clear();
    m_stamp = {};
    return true;
}

void QKugouBanzou::close_log()
{
    m_log_file->close();
    m_partial_line.clear();
    m_log_identity = 0;
    m_tail.clear();
    m_stamp = {};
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
    for (int from = 0; from < text.size();) {
        int next = text.indexOf('\n', from);
        if (next < 0)
            next = text.size();
        QByteArray line = QByteArray::fromRawData(text.constData() + from, next - from);
        from = next + 1;
        // GBK keeps ASCII as it is, and its two-byte characters never decode to ASCII, so a
        // line without the two words in its bytes has none in its text: most lines of a long
        // log need no decoding.
        if (!line.contains("OnOpened") || !line.contains("SongName"))
            continue;
        if (line.endsWith('\r'))
            line.chop(1);
        const QString decoded = gbk->toUnicode(line);
        if (opens_song(decoded))
            last = song_of_line(decoded);
    }
    return last;
}

QKugouBanzou::Stamp QKugouBanzou::stamp_of_log() const
{
    struct stat info { };
    if (::fstat(m_log_file->handle(), &info) != 0)
        return {};
    return { static_cast<qint64>(info.st_size),
        static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

bool QKugouBanzou::log_was_rewritten(const Stamp &now)
{
    const qint64 position = m_log_file->pos();
    if (now.size < position)
        return true;
    if (now.mtime_ns == m_stamp.mtime_ns)
        return false;
    // Written to since the last read, and nothing added: the same length written over.
    if (now.size == position)
        return true;
    // Something added: an append keeps what was read; a longer text written over changes it.
    if (m_tail.isEmpty())
        return false;
    const bool kept
        = m_log_file->seek(position - m_tail.size()) && m_log_file->read(m_tail.size()) == m_tail;
    m_log_file->seek(position);
    return !kept;
}

void QKugouBanzou::refresh_log()
{
    // A log deleted or replaced by a new file is read again from its top, as is one cut short
    // or written over.
    if (m_log_file->isOpen() && log_was_replaced())
        close_log();
    if (!m_log_file->isOpen() && !open_log())
        return;
    // Taken before reading: a change made while the read runs shows as a change next tick.
    const Stamp now = stamp_of_log();
    if (log_was_rewritten(now)) {
        m_log_file->seek(0);
        m_partial_line.clear();
        m_tail.clear();
    }
    m_stamp = now;

    // In pieces: a log may be larger than one byte array can hold (2 GiB), and only the last
    // song counts.
    QString last;
    for (;;) {
        const QByteArray piece = m_log_file->read(read_piece_bytes);
        if (piece.isEmpty())
            break;
        const QString song = last_song_in(&m_partial_line, piece);
        if (!song.isEmpty())
            last = song;
        m_tail = (m_tail + piece.right(tail_bytes)).right(tail_bytes);
    }
    if (!last.isEmpty())
        set_song(last);
}
