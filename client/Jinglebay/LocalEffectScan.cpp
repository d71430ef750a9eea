#include "LocalEffectScan.h"

#include "KoFileDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QThread>

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

// Requests and answers pass through here under the lock rather than in Qt's queued calls, so
// that what one thread wrote is seen whole by the other.
struct LocalEffectScanState {
    struct Request {
        QString base;
        QString folder;
    };
    std::atomic<bool> given_up { false };
    std::mutex mutex;
    std::deque<Request> requests;
    std::deque<LocalEffectScan::Files> answers;
};

namespace {

// Threads held in a read at quit, kept reachable until the process ends.
std::vector<QThread *> &threads_left_behind()
{
    static auto *const threads = new std::vector<QThread *>;
    return *threads;
}

std::mutex threads_left_behind_mutex;

} // namespace

// Lives on the scan's thread; its queued calls run there one after the other.
class LocalEffectReader : public QObject {
    Q_OBJECT
public:
    explicit LocalEffectReader(std::shared_ptr<LocalEffectScanState> state)
        : m_state(std::move(state))
    { }

    ~LocalEffectReader() override
    {
        // After the lock that LocalEffectScan took when it let go: its last look at this object
        // comes first also for ThreadSanitizer, which does not see Qt's own locks.
        const std::lock_guard guard(m_state->mutex);
    }

public slots:
    void scan_next()
    {
        LocalEffectScanState::Request request;
        {
            const std::lock_guard guard(m_state->mutex);
            if (m_state->requests.empty())
                return;
            request = m_state->requests.front();
            m_state->requests.pop_front();
        }
        LocalEffectScan::Files files = scan(request.base, request.folder);
        if (m_state->given_up.load())
            return;
        {
            const std::lock_guard guard(m_state->mutex);
            m_state->answers.push_back(std::move(files));
        }
        emit scanned();
    }

signals:
    void scanned();

private:
    LocalEffectScan::Files scan(const QString &base, const QString &folder) const
    {
        LocalEffectScan::Files files;
        const QString root = QDir(base).filePath(folder);
        if (!QDir(root).exists())
            return files;
        // Without QDir::Hidden and FollowSymlinks the iterator neither lists hidden files nor
        // descends into hidden folders or folder links.
        QDirIterator found(root,
            { QStringLiteral("*.Mp3"), QStringLiteral("*.mp3"), QStringLiteral("*.MP3") },
            QDir::Files, QDirIterator::Subdirectories);
        while (found.hasNext() && !m_state->given_up.load()) {
            const QString full = found.next();
            // The path the program has always shown: the folder and what lies below it.
            files.append({ folder + full.mid(root.size()), file_md5(full, &m_state->given_up) });
        }
        return files;
    }

    std::shared_ptr<LocalEffectScanState> m_state;
};

LocalEffectScan::LocalEffectScan(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_state(std::make_shared<LocalEffectScanState>())
{
    qRegisterMetaType<LocalEffectScan::Files>();
    auto *reader = new LocalEffectReader(m_state);
    m_reader = reader;
    m_thread->setObjectName(QStringLiteral("effect file scan"));
    reader->moveToThread(m_thread);
    connect(reader, &LocalEffectReader::scanned, this, &LocalEffectScan::take_files);
    // Also when the thread ends after this object has gone (left behind in a read).
    connect(m_thread, &QThread::finished, reader, &QObject::deleteLater);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalEffectScan::give_up);
    m_thread->start(QThread::LowPriority);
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
    }
    m_thread->quit();
    if (m_thread->wait(quit_wait_ms)) {
        delete m_thread;
        return;
    }
    // Held in a read that has not come back: left running; its reader goes when it ends.
    const std::lock_guard guard(threads_left_behind_mutex);
    threads_left_behind().push_back(m_thread);
}

void LocalEffectScan::start(const QString &folder)
{
    {
        const std::lock_guard guard(m_state->mutex);
        // The working directory as it is now: it is the process's, and may change meanwhile.
        m_state->requests.push_back({ QDir::currentPath(), folder });
    }
    QMetaObject::invokeMethod(m_reader, "scan_next", Qt::QueuedConnection);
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
    emit scanned(files);
}

void LocalEffectScan::give_up()
{
    m_state->given_up.store(true);
}

#include "LocalEffectScan.moc"
