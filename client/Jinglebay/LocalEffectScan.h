#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVector>

#include <memory>

class QThread;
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
// When the application quits, a scan still running is given up: it stops between two reads.
// Destruction waits for the thread at most quit_wait_ms; a thread held in a read that does not
// come back is left behind (deleting its QThread would abort the process), and the process ends
// without it.
class LocalEffectScan : public QObject {
    Q_OBJECT
public:
    struct File {
        // As the iterator gives it relative to the working directory: "<folder>/...".
        QString path;
        // Lower-case hex MD5; empty when the file could not be read.
        QString md5;
    };
    using Files = QVector<File>;

    static constexpr int quit_wait_ms = 250;

    explicit LocalEffectScan(QObject *parent = nullptr);
    ~LocalEffectScan() override;

    // Starts a scan of `folder` (relative to the working directory as it is now).
    void start(const QString &folder);

signals:
    // All files of one scan, in the iterator's order; none when the folder does not exist.
    void scanned(const LocalEffectScan::Files &files);

private:
    void give_up();
    // The reader has finished a scan: its files are handed over.
    void take_files();

    QThread *m_thread;
    QObject *m_reader;
    // What the two threads hand each other, under its own lock.
    std::shared_ptr<LocalEffectScanState> m_state;
};

Q_DECLARE_METATYPE(LocalEffectScan::Files)
