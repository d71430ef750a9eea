/*
 * Runs a query on an SQLite file opened read-only as an immutable URI and collects the first
 * column of each row as text. peek_text keeps only the first row, and peek_rows_or_why turns any
 * thrown std::exception into a single "unreadable:" line.
 */
#include "StorePeek.h"

#include <QFile>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <exception>

QStringList peek_rows(const QString &path, const QString &sql)
{
    const QString uri = QStringLiteral("file:") + path + QStringLiteral("?immutable=1");
    SQLite::Database database(
        QFile::encodeName(uri).toStdString(), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    SQLite::Statement statement(database, sql.toStdString());
    QStringList rows;
    while (statement.executeStep())
        rows << QString::fromStdString(statement.getColumn(0).getString());
    return rows;
}

QString peek_text(const QString &path, const QString &sql)
{
    // value(0) gives an empty string when the query returns no rows.
    return peek_rows(path, sql).value(0);
}

QStringList peek_rows_or_why(const QString &path, const QString &sql)
{
    try {
        return peek_rows(path, sql);
    } catch (const std::exception &failure) {
        return { QStringLiteral("unreadable: ") + QString::fromUtf8(failure.what()) };
    }
}
