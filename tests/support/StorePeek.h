#pragma once

#include <QString>
#include <QStringList>

// Reading the SQLite file of a program that is running, without being able to change what it
// does: the file is opened read-only and immutable (SQLite's immutable=1), so no lock is taken
// and no journal is looked at. The read may meet a half-written file: callers poll until the
// rows they expect appear.

// The first column of every row of `sql` on the file at `path`. Throws std::exception when the
// file cannot be read (missing, half written, table not made yet).
QStringList peek_rows(const QString &path, const QString &sql);

// The first column of the first row of `sql`, or empty text when there is none. Throws as above.
QString peek_text(const QString &path, const QString &sql);

// peek_rows for a poll: never throws; while the file cannot be read, one line "unreadable: <why>"
// that no expected list matches and that names the reason when the poll gives up.
QStringList peek_rows_or_why(const QString &path, const QString &sql);
