#include "LocalEffectScan.h"

#include "KoFileDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

namespace {

qint64 now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// What one reader and the scan tell each other without the lock: each reader has its own, so
// that one left behind neither stops nor feeds the watch on the reader after it.
struct LocalEffectReaderLine {
    // What the reader waits for from outside, which the watch looks at.
    enum Step { Nothing, Listing, LookingAt, Reading };
    // Set when the reader is let go (left behind in a call, or the quit): it stops between two
    // calls and answers nothing more.
    std::atomic<bool> stop { false };
    // The reader is listing a folder, looking at one of its entries, or opening or reading a
    // file; progress_ms is when it last got something from there (or began).
    std::atomic<int> step { Nothing };
    std::atomic<qint64> progress_ms { 0 };
};

// Requests and answers pass through here under the lock rather than in Qt's queued calls, so
// that what one thread wrote is seen whole by the other.
struct LocalEffectScanState {
    struct Request {
        QString base;
        QString folder;
    };
    // One folder of the walk: listed first, then its entries looked at one after the other.
    struct Folder {
        explicit Folder(const QString &path = QString())
            : full(path)
        { }
        QString full;
        bool listed = false;
        QStringList names;
        int next = 0;
    };
    // The scan under way: kept here so that a fresh reader carries it on where the one left
    // behind stopped.
    struct Current {
        bool active = false;
        // The folder asked for, in full and as shown.
        QString root;
        QString folder;
        // The folders being walked, depth first, the innermost last; empty once all are listed.
        QVector<Folder> walk;
        // Full paths and the paths as shown, in the iterator's order.
        QStringList full;
        QStringList shown;
        int next = 0;
        int left_behind = 0;
        LocalEffectScan::Files files;
    };
    std::mutex mutex;
    std::deque<Request> requests;
    std::deque<LocalEffectScan::Files> answers;
    Current current;
};

namespace {

// Threads held in a read, kept reachable until the process ends.
std::vector<QThread *> &threads_left_behind()
{
    static auto *const threads = new std::vector<QThread *>;
    return *threads;
}

std::mutex threads_left_behind_mutex;

void leave_behind(QThread *thread)
{
    const std::lock_guard guard(threads_left_behind_mutex);
    threads_left_behind().push_back(thread);
}

// A file whose every read that returns counts as progress for the watch.
class WatchedFile : public QFile {
public:
    WatchedFile(const QString &path, std::atomic<qint64> &progress_ms)
        : QFile(path)
        , m_progress_ms(progress_ms)
    { }

protected:
    qint64 readData(char *data, qint64 max_size) override
    {
        const qint64 got = QFile::readData(data, max_size);
        m_progress_ms.store(now_ms());
        return got;
    }

private:
    std::atomic<qint64> &m_progress_ms;
};

} // namespace

// Lives on a reader's thread; its queued calls run there one after the other.
class LocalEffectReader : public QObject {
    Q_OBJECT
public:
    LocalEffectReader(
        std::shared_ptr<LocalEffectScanState> state, std::shared_ptr<LocalEffectReaderLine> line)
        : m_state(std::move(state))
        , m_line(std::move(line))
    { }

    ~LocalEffectReader() override
    {
        // After the lock that LocalEffectScan took when it let go: its last look at this object
        // comes first also for ThreadSanitizer, which does not see Qt's own locks.
        const std::lock_guard guard(m_state->mutex);
    }

public slots:
    // Carries on the scan under way, then the ones asked for, until none is left.
    void work()
    {
        while (!m_line->stop.load()) {
            {
                const std::lock_guard guard(m_state->mutex);
                if (!m_state->current.active) {
                    if (m_state->requests.empty())
                        return;
                    begin(m_state->requests.front());
                    m_state->requests.pop_front();
                }
            }
            if (!list_current() || !read_current())
                return;
        }
    }

signals:
    void scanned();

private:
    enum class Kind { Folder, EffectFile, Other };

    // A requested folder becomes the scan under way; called under the lock.
    void begin(const LocalEffectScanState::Request &request)
    {
        LocalEffectScanState::Current &current = m_state->current;
        current = {};
        current.active = true;
        current.root = QDir(request.base).filePath(request.folder);
        current.folder = request.folder;
        current.walk.append(LocalEffectScanState::Folder(current.root));
    }

    // Walks the folders of the scan under way, as a directory iterator over every file below
    // them would (depth first, each folder in the order the system lists it), one call to the
    // file system at a time so that the watch can leave out a folder or an entry that does not
    // answer; false when let go meanwhile.
    bool list_current()
    {
        for (;;) {
            QString path;
            int step = LocalEffectReaderLine::Nothing;
            {
                const std::lock_guard guard(m_state->mutex);
                if (m_line->stop.load())
                    return false;
                QVector<LocalEffectScanState::Folder> &walk = m_state->current.walk;
                if (walk.isEmpty())
                    return true;
                const LocalEffectScanState::Folder &folder = walk.last();
                if (!folder.listed) {
                    path = folder.full;
                    step = LocalEffectReaderLine::Listing;
                } else if (folder.next < folder.names.size()) {
                    path = folder.full + QLatin1Char('/') + folder.names.at(folder.next);
                    step = LocalEffectReaderLine::LookingAt;
                } else {
                    walk.removeLast();
                    continue;
                }
                m_line->progress_ms.store(now_ms());
                m_line->step.store(step);
            }
            QStringList names;
            Kind kind = Kind::Other;
            if (step == LocalEffectReaderLine::Listing)
                names = list_folder(path);
            else
                kind = kind_of(path);
            const std::lock_guard guard(m_state->mutex);
            m_line->step.store(LocalEffectReaderLine::Nothing);
            if (m_line->stop.load())
                return false;
            LocalEffectScanState::Current &current = m_state->current;
            LocalEffectScanState::Folder &folder = current.walk.last();
            if (step == LocalEffectReaderLine::Listing) {
                folder.listed = true;
                folder.names = names;
                continue;
            }
            ++folder.next;
            if (kind == Kind::Folder) {
                current.walk.append(LocalEffectScanState::Folder(path));
            } else if (kind == Kind::EffectFile) {
                current.full << path;
                // The path the program has always shown: the folder and what lies below it.
                current.shown << current.folder + path.mid(current.root.size());
            }
        }
    }

    // The names in a folder, in the system's order; hidden ones left out, as hidden files and
    // folders are. Each name that comes counts as progress for the watch.
    QStringList list_folder(const QString &path) const
    {
        QStringList names;
        if (!QDir(path).exists())
            return names;
        // Nothing filtered: the entries are looked at one by one afterwards.
        QDirIterator found(
            path, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
        while (found.hasNext() && !m_line->stop.load()) {
            found.next();
            m_line->progress_ms.store(now_ms());
            const QString name = found.fileName();
            if (!name.startsWith(QLatin1Char('.')))
                names << name;
        }
        return names;
    }

    // What an entry is, as the directory iterator of every .mp3 file below a folder (files
    // only, no hidden ones, folder links not followed) tells it: a folder it goes into, a file
    // it gives (a file, or a link to anything but a folder that exists, a FIFO included), or
    // neither.
    static Kind kind_of(const QString &path)
    {
        const QFileInfo info(path);
        if (info.isDir())
            return info.isSymLink() ? Kind::Other : Kind::Folder;
        if (!QDir::match(effect_file_patterns(), info.fileName()))
            return Kind::Other;
        return info.isFile() || (info.isSymLink() && info.exists()) ? Kind::EffectFile
                                                                    : Kind::Other;
    }

    static const QStringList &effect_file_patterns()
    {
        // Qt matches name filters without regard to case: the extension in any letter case.
        static const QStringList patterns { QStringLiteral("*.Mp3"), QStringLiteral("*.mp3"),
            QStringLiteral("*.MP3") };
        return patterns;
    }

    // Reads the scan under way to its end and answers it; false when let go meanwhile.
    bool read_current()
    {
        for (;;) {
            QString full;
            {
                const std::lock_guard guard(m_state->mutex);
                if (m_line->stop.load())
                    return false;
                LocalEffectScanState::Current &current = m_state->current;
                if (current.next >= current.full.size()) {
                    m_state->answers.push_back(std::move(current.files));
                    current = {};
                    break;
                }
                full = current.full.at(current.next);
                m_line->progress_ms.store(now_ms());
                m_line->step.store(LocalEffectReaderLine::Reading);
            }
            const QString md5 = digest(full);
            const std::lock_guard guard(m_state->mutex);
            m_line->step.store(LocalEffectReaderLine::Nothing);
            if (m_line->stop.load())
                return false;
            LocalEffectScanState::Current &current = m_state->current;
            current.files.append({ current.shown.at(current.next), md5 });
            ++current.next;
        }
        emit scanned();
        return true;
    }

    // As file_md5(path), with each read that returns told to the watch.
    QString digest(const QString &full) const
    {
        // The size comes first: bytes appended while hashing are left out.
        const qint64 size = QFileInfo(full).size();
        WatchedFile file(full, m_line->progress_ms);
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        return file_md5(file, size, &m_line->stop);
    }

    std::shared_ptr<LocalEffectScanState> m_state;
    std::shared_ptr<LocalEffectReaderLine> m_line;
};

LocalEffectScan::LocalEffectScan(QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<LocalEffectScanState>())
{
    qRegisterMetaType<LocalEffectScan::Files>();
    m_watch.setInterval(stalled_read_ms / 4);
    connect(&m_watch, &QTimer::timeout, this, &LocalEffectScan::watch);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalEffectScan::give_up);
    start_reader();
}

LocalEffectScan::~LocalEffectScan()
{
    give_up();
    // Nothing more is asked or answered; the reader may end later on its own thread.
    disconnect(m_reader, nullptr, this, nullptr);
    {
        const std::lock_guard guard(m_state->mutex);
        m_state->requests.clear();
        m_state->answers.clear();
        m_state->current = {};
    }
    m_thread->quit();
    if (m_thread->wait(quit_wait_ms)) {
        delete m_thread;
        return;
    }
    // Held in a read that has not come back: left running; its reader goes when it ends.
    leave_behind(m_thread);
}

void LocalEffectScan::start_reader()
{
    m_line = std::make_shared<LocalEffectReaderLine>();
    m_thread = new QThread;
    auto *reader = new LocalEffectReader(m_state, m_line);
    m_reader = reader;
    m_thread->setObjectName(QStringLiteral("effect file scan"));
    reader->moveToThread(m_thread);
    connect(reader, &LocalEffectReader::scanned, this, &LocalEffectScan::take_files);
    // Also when the thread ends after this object has gone (left behind in a read).
    connect(m_thread, &QThread::finished, reader, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
}

void LocalEffectScan::start(const QString &folder)
{
    {
        const std::lock_guard guard(m_state->mutex);
        // The working directory as it is now: it is the process's, and may change meanwhile.
        m_state->requests.push_back({ QDir::currentPath(), folder });
    }
    ++m_unanswered;
    if (!m_given_up)
        m_watch.start();
    QMetaObject::invokeMethod(m_reader, "work", Qt::QueuedConnection);
}

void LocalEffectScan::take_files()
{
    Files files;
    {
        const std::lock_guard guard(m_state->mutex);
        if (m_state->answers.empty())
            return;
        files = std::move(m_state->answers.front());
        m_state->answers.pop_front();
    }
    if (--m_unanswered == 0)
        m_watch.stop();
    emit scanned(files);
}

void LocalEffectScan::watch()
{
    if (m_given_up || m_line->step.load() == LocalEffectReaderLine::Nothing
        || now_ms() - m_line->progress_ms.load() < stalled_read_ms)
        return;
    bool ended = false;
    int step = LocalEffectReaderLine::Nothing;
    QString left_out;
    {
        const std::lock_guard guard(m_state->mutex);
        // The reader ends each step under the lock: it may have done so since.
        step = m_line->step.load();
        if (step == LocalEffectReaderLine::Nothing)
            return;
        m_line->stop.store(true);
        LocalEffectScanState::Current &current = m_state->current;
        const auto shown = [&current](const QString &full) {
            return current.folder + full.mid(current.root.size());
        };
        if (step == LocalEffectReaderLine::Reading) {
            // The file is left out of this scan's answer: no digest, not an empty one.
            ++current.next;
        } else if (step == LocalEffectReaderLine::Listing) {
            // The folder and everything below it.
            left_out = shown(current.walk.last().full);
            current.walk.removeLast();
        } else {
            LocalEffectScanState::Folder &folder = current.walk.last();
            left_out = shown(folder.full + QLatin1Char('/') + folder.names.at(folder.next));
            ++folder.next;
        }
        if (++current.left_behind >= max_readers_left_behind) {
            m_state->answers.push_back(std::move(current.files));
            current = {};
            ended = true;
        }
    }
    if (step == LocalEffectReaderLine::Reading)
        qWarning("an effect file has given no bytes for %d ms; it is left out of this scan",
            stalled_read_ms);
    else if (step == LocalEffectReaderLine::Listing)
        qWarning("the effect folder %s has given no listing for %d ms; it is left out of this "
                 "scan",
            qPrintable(left_out), stalled_read_ms);
    else
        qWarning("%s in an effect folder has given no answer for %d ms; it is left out of this "
                 "scan",
            qPrintable(left_out), stalled_read_ms);
    // The reader stays in its call; it holds its own share of what it uses, and ends (deleting
    // itself) if the call ever returns.
    disconnect(m_reader, nullptr, this, nullptr);
    m_thread->quit();
    leave_behind(m_thread);
    start_reader();
    if (ended)
        take_files();
    QMetaObject::invokeMethod(m_reader, "work", Qt::QueuedConnection);
}

void LocalEffectScan::give_up()
{
    m_given_up = true;
    m_watch.stop();
    m_line->stop.store(true);
}

#include "LocalEffectScan.moc"
