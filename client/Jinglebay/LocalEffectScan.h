#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class QThread;
struct LocalEffectReaderLine;
struct LocalEffectScanState;

// The effect files below a folder of the working directory and their digests, read on a thread
// of its own: a slow or huge file (a network folder that stopped answering, long tracks kept with
// the effects) holds that thread, never the window, its shortcuts or the quit.
//
// Every file with the extension .mp3 in any letter case at any depth, hidden files and folders
// left out and folder links not followed, in the order the directory iterator gives them; a file
// that cannot be read gets an empty digest. Scans run one after the other, each answered once
// with scanned(), in the order they were started.
//
// A file that gives no bytes for stalled_read_ms (a read, or its opening, that does not come
// back) holds only itself: it is left out of the answer, its reader is left behind in the read,
// and a fresh reader goes on with the next files. A file that is slow but keeps answering is read
// to its end. So does a folder whose listing gives no entry for stalled_read_ms (it is left out
// with everything below it), and an entry that cannot be looked at for that long (left out
// alone); the log names them. After max_readers_left_behind such files, folders or entries in
// one scan, the scan is answered with the files read so far.
//
// When the application quits, a scan still running is given up: it stops between two reads.
// Destruction waits for the reader's thread at most quit_wait_ms; a thread held in a read that
// does not come back is left behind (deleting its QThread would abort the process), and the
// process ends without it. A reader left behind holds its own share of what it uses, and ends
// (deleting itself) if its read ever returns, answering nothing.
class LocalEffectScan : public QObject {
    Q_OBJECT
public:
    struct File {
        // As the iterator gives it relative to the working directory: "<folder>/...".
        QString path;
        // Lower-case hex MD5; empty when the file could not be read (one given up as stalled is
        // left out instead).
        QString md5;
    };
    using Files = QVector<File>;

    static constexpr int quit_wait_ms = 250;
    static constexpr int stalled_read_ms = 2000;
    static constexpr int max_readers_left_behind = 4;

    explicit LocalEffectScan(QObject *parent = nullptr);
    ~LocalEffectScan() override;

    // Starts a scan of `folder` (relative to the working directory as it is now).
    void start(const QString &folder);

signals:
    // The files of one scan, in the iterator's order, less those given up as stalled; none when
    // the folder does not exist.
    void scanned(const LocalEffectScan::Files &files);

private:
    void start_reader();
    void give_up();
    // The reader has finished a scan: its files are handed over.
    void take_files();
    // A reader that has got nothing from its file, folder or entry for stalled_read_ms is left
    // behind.
    void watch();

    QThread *m_thread = nullptr;
    QObject *m_reader = nullptr;
    // What the threads hand each other, under its own lock.
    std::shared_ptr<LocalEffectScanState> m_state;
    // The present reader's progress and its stop.
    std::shared_ptr<LocalEffectReaderLine> m_line;
    QTimer m_watch;
    int m_unanswered = 0;
    bool m_given_up = false;
};

Q_DECLARE_METATYPE(LocalEffectScan::Files)
