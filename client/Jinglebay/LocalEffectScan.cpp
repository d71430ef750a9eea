#include "LocalEffectScan.h"

#include "KoFileDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QThread>

#include <mutex>
#include <vector>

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
    explicit LocalEffectReader(std::shared_ptr<std::atomic<bool>> given_up)
        : m_given_up(std::move(given_up))
    { }

    void scan(const QString &base, const QString &folder)
    {
        LocalEffectScan::Files files;
        const QString root = QDir(base).filePath(folder);
        if (QDir(root).exists()) {
            // Without QDir::Hidden and FollowSymlinks the iterator neither lists hidden files nor
            // descends into hidden folders or folder links.
            QDirIterator found(root,
                { QStringLiteral("*.Mp3"), QStringLiteral("*.mp3"), QStringLiteral("*.MP3") },
                QDir::Files, QDirIterator::Subdirectories);
            while (found.hasNext() && !m_given_up->load()) {
                const QString full = found.next();
                // The path the program has always shown: the folder and what lies below it.
                files.append({ folder + full.mid(root.size()), file_md5(full, m_given_up.get()) });
            }
        }
        if (!m_given_up->load())
            emit scanned(files);
    }

signals:
    void scanned(const LocalEffectScan::Files &files);

private:
    std::shared_ptr<std::atomic<bool>> m_given_up;
};

LocalEffectScan::LocalEffectScan(QObject *parent)
    : QObject(parent)
    , m_thread(new QThread)
    , m_given_up(std::make_shared<std::atomic<bool>>(false))
{
    qRegisterMetaType<LocalEffectScan::Files>();
    auto *reader = new LocalEffectReader(m_given_up);
    m_reader = reader;
    m_thread->setObjectName(QStringLiteral("effect file scan"));
    reader->moveToThread(m_thread);
    connect(reader, &LocalEffectReader::scanned, this, &LocalEffectScan::scanned);
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalEffectScan::give_up);
    m_thread->start(QThread::LowPriority);
}

LocalEffectScan::~LocalEffectScan()
{
    give_up();
    m_thread->quit();
    if (m_thread->wait(quit_wait_ms)) {
        delete m_reader;
        delete m_thread;
        return;
    }
    // Held in a read that has not come back: left running, with the reader it still uses.
    const std::lock_guard guard(threads_left_behind_mutex);
    threads_left_behind().push_back(m_thread);
}

void LocalEffectScan::start(const QString &folder)
{
    // Taken now: the working directory is the process's, and may change while the scan runs.
    const QString base = QDir::currentPath();
    auto *reader = static_cast<LocalEffectReader *>(m_reader);
    QMetaObject::invokeMethod(
        reader, [reader, base, folder] { reader->scan(base, folder); }, Qt::QueuedConnection);
}

void LocalEffectScan::give_up()
{
    m_given_up->store(true);
}

#include "LocalEffectScan.moc"
