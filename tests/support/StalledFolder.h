#pragma once

#include <QProcess>
#include <QString>

// A folder that stops answering, as a network folder does: a FUSE file system of the test's own
// (ko_stalling_fs) mounted there, which holds either its listing or the look-up of the one entry
// it lists ("held.mp3") without ever answering. Going, it ends the file system, which makes the
// kernel fail every call still held there, and detaches the mount; it never waits for an answer.
class StalledFolder {
public:
    enum class Hold { Listing, Entry };

    StalledFolder() = default;
    ~StalledFolder();
    StalledFolder(const StalledFolder &) = delete;
    StalledFolder &operator=(const StalledFolder &) = delete;

    // Makes the folder and mounts the file system there; false with error() set when it does not
    // come up.
    bool mount(const QString &folder, Hold hold);
    // Ends the file system (the held calls fail) and detaches the mount.
    void release();
    QString error() const { return m_error; }

    // The ids of the process's threads that wait for an answer from a FUSE file system.
    static QList<qint64> waiting_threads(qint64 pid);

private:
    bool mounted() const;

    QProcess m_fs;
    QString m_folder;
    QString m_error;
};
