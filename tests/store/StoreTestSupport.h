#pragma once

#include "StdoutCapture.h"

#include <QMap>
#include <QString>

#include <memory>
#include <thread>

class KoLocalDb;

// Table name -> CREATE statement of every table in the SQLite file at `path`.
QMap<QString, QString> schema_of(const QString &path);

// Runs one statement on the file at `path` over a connection of its own.
void exec_sql(const QString &path, const QString &sql);

// The first column of the first row of `sql` on the file at `path`, as text.
QString query_text(const QString &path, const QString &sql);

// A second program writing: another connection takes the write lock of the file at `path`,
// runs `sql` (if any) and commits `milliseconds` later. Returns once the lock is held; join the
// thread it returns.
std::thread hold_write_lock(const QString &path, int milliseconds, const QString &sql = QString());

// A store of its own on the file at `path`.
std::unique_ptr<KoLocalDb> open_store_at(const QString &path);
