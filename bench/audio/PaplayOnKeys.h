#pragma once

#include <QProcess>
#include <QString>
#include <QVector>

// What a Linux user would set up in place of the board: xbindkeys in the foreground, starting
// paplay on a sink for each of its keys, on the default display.
class PaplayOnKeys {
public:
    struct Binding {
        QString keys; // in xbindkeys's words: "control+shift+alt + F2"
        QString sink;
        QString file;
    };

    PaplayOnKeys() = default;
    ~PaplayOnKeys();
    PaplayOnKeys(const PaplayOnKeys &) = delete;
    PaplayOnKeys &operator=(const PaplayOnKeys &) = delete;

    // Writes the bindings into folder and starts xbindkeys; true once it holds the key
    // `held_keysym` with Ctrl+Shift+Alt.
    bool start(const QString &folder, const QVector<Binding> &bindings, const char *held_keysym);
    // The paplay processes it has running now.
    QList<qint64> players() const;

private:
    QProcess m_xbindkeys;
    QString m_folder;
};

// The pid of the PulseAudio daemon of this process's XDG_RUNTIME_DIR, or -1.
qint64 pulse_pid();
