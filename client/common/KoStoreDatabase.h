#pragma once

#include <QByteArray>
#include <SQLiteCpp/Database.h>

#include <functional>
#include <memory>

// Opening a local store's SQLite file, shared by the stores of both programs; each store
// brings its own tables.

// Opens (creating it when missing) the database file at `path`, a UTF-8 path handed to
// SQLite unchanged, lets `create_tables` make the store's tables and switches foreign keys
// on. Prints "error:<text>" and returns null when any of that fails; an empty path counts
// as a failure, since SQLite would silently open a throw-away database for it.
// `busy_timeout_ms` is how long a statement waits for another connection's lock before it
// fails; 0 fails at once.
std::unique_ptr<SQLite::Database> ko_open_store_database(const QByteArray &path,
    const std::function<void(SQLite::Database &)> &create_tables, int busy_timeout_ms = 0);

// Creates the table `name` with `create_statement` unless a table of that name exists; an
// existing table is used as it is, whatever its columns. Prints "error:<text>" and returns
// false when the look-up or the creation fails.
bool ko_create_table(SQLite::Database &database, const char *name, const char *create_statement);
