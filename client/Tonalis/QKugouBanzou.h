#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

class QFile;
class QTimer;

// Follows the accompaniment tool's log like a tail: once a second it reads the lines added
// since the last read and keeps the name of the last song opened. Created by the watcher as
// its child, so it runs on the watcher's thread.
class QKugouBanzou : public QObject {
    Q_OBJECT
public:
    explicit QKugouBanzou(QObject *parent = nullptr);
    ~QKugouBanzou() override;

    // The name of the last song opened; empty until one was found.
    QString current_song() const;
    void set_song(const QString &name);

    // "FXbanzou/log.txt" below the application-data folder (APPDATA), or below the per-user
    // configuration folder when that is not set.
    static QString log_path();

    // Stops reading; must run on the reader's thread.
    void stop();

    // An unfinished last line is kept up to this many of its last bytes: a log that never
    // ends its line must not grow without bound. A song's name stands at its line's end.
    static constexpr int max_line_bytes = 64 * 1024;

    // One tick's reading of the log's new bytes. `partial_line` holds the unfinished last line
    // of the previous read on entry and this read's on return (its last max_line_bytes); only
    // whole lines are decoded (GBK). Returns the song of the last whole line that opens one,
    // empty when none does.
    static QString last_song_in(QByteArray *partial_line, const QByteArray &appended);

    // How much of the log one read takes; a tick reads piece after piece to the end.
    static constexpr qint64 read_piece_bytes = 8 * 1024 * 1024;
    // How many of the last bytes read are kept to tell an append from a text written over.
    static constexpr int tail_bytes = 256;

private slots:
    void refresh_log();

private:
    void start_timer();
    bool open_log();
    void close_log();
    bool log_was_replaced() const;
    // The log's size and modification time (nanoseconds), from the open file.
    struct Stamp {
        qint64 size = -1;
        qint64 mtime_ns = -1;
    };
    Stamp stamp_of_log() const;
    // Whether the log was cut short or written over since the last read, rather than only
    // added to (or left alone). Leaves the file's position where it was.
    bool log_was_rewritten(const Stamp &now);

    QTimer *m_timer = nullptr;
    QFile *m_log_file = nullptr;
    QString m_song_name;
    mutable QMutex m_song_mutex;
    // Bytes of a last line that is still being written; read again, whole, next tick.
    QByteArray m_partial_line;
    quint64 m_log_identity = 0;
    // The stamp taken before the last read, and the last bytes that read took.
    Stamp m_stamp;
    QByteArray m_tail;
};
