#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Collects what the code under test prints on standard output (file descriptor 1), or on
// another descriptor such as standard error (2), until text() is called or the object goes away.
class StdoutCapture {
public:
    explicit StdoutCapture(int fd = 1);
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;

    // Stops capturing and returns everything printed so far.
    QString text();
    // Stops capturing and returns the lines that start with "error:".
    QStringList error_lines();

private:
    void stop();

    QTemporaryDir m_dir;
    int m_fd = 1;
    int m_saved_fd = -1;
    QString m_text;
};
