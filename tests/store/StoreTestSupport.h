#pragma once

#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class KoLocalDb;

// Collects what the code under test prints on standard output (file descriptor 1) until
// text() is called or the object goes away.
class StdoutCapture {
public:
    StdoutCapture();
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
    int m_saved_fd = -1;
    QString m_text;
};

// Table name -> CREATE statement of every table in the SQLite file at `path`.
QMap<QString, QString> schema_of(const QString &path);

// Runs one statement on the file at `path` over a connection of its own.
void exec_sql(const QString &path, const QString &sql);

// The first column of the first row of `sql` on the file at `path`, as text.
QString query_text(const QString &path, const QString &sql);

// A store of its own on the file at `path`.
std::unique_ptr<KoLocalDb> open_store_at(const QString &path);
