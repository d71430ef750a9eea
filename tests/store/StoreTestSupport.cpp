#include "StoreTestSupport.h"

#include "KoLocalDb.h"

#include <QFile>
#include <QStringList>
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    m_saved_fd = ::dup(STDOUT_FILENO);
    const QByteArray file = m_dir.filePath(QStringLiteral("stdout")).toLocal8Bit();
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
}

StdoutCapture::~StdoutCapture()
{
    stop();
}

void StdoutCapture::stop()
{
    if (m_saved_fd < 0)
        return;
    std::fflush(stdout);
    ::dup2(m_saved_fd, STDOUT_FILENO);
    ::close(m_saved_fd);
    m_saved_fd = -1;
    QFile file(m_dir.filePath(QStringLiteral("stdout")));
    if (file.open(QIODevice::ReadOnly))
        m_text = QString::fromUtf8(file.readAll());
}

QString StdoutCapture::text()
{
    stop();
    return m_text;
}

QStringList StdoutCapture::error_lines()
{
    QStringList errors;
    const QStringList lines = text().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("error:")))
            errors.append(line);
    }
    return errors;
}

QMap<QString, QString> schema_of(const QString &path)
{
    QMap<QString, QString> tables;
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement statement(database, "select name, sql from sqlite_master where type='table'");
    while (statement.executeStep())
        tables.insert(QString::fromStdString(statement.getColumn(0).getString()),
            QString::fromStdString(statement.getColumn(1).getString()));
    return tables;
}

void exec_sql(const QString &path, const QString &sql)
{
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(sql.toStdString());
}

QString query_text(const QString &path, const QString &sql)
{
    SQLite::Database database(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement statement(database, sql.toStdString());
    if (!statement.executeStep())
        return QString();
    return QString::fromStdString(statement.getColumn(0).getString());
}

std::unique_ptr<KoLocalDb> open_store_at(const QString &path)
{
    const QByteArray utf8 = path.toUtf8();
    KoLocalDb::set_path_provider([utf8] { return utf8; });
    return std::make_unique<KoLocalDb>();
}
