#include "KoStoreDatabase.h"

#include "KoDbCall.h"

#include <SQLiteCpp/Exception.h>

std::unique_ptr<SQLite::Database> ko_open_store_database(const QByteArray &path,
    const std::function<void(SQLite::Database &)> &create_tables, int busy_timeout_ms)
{
    try {
        if (path.isEmpty())
            throw SQLite::Exception("no database path");
        auto database = std::make_unique<SQLite::Database>(
            path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busy_timeout_ms);
        create_tables(*database);
        database->exec("PRAGMA foreign_keys=ON");
        return database;
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        return nullptr;
    }
}

bool ko_create_table(SQLite::Database &database, const char *name, const char *create_statement)
{
    try {
        if (!database.tableExists(name))
            database.exec(create_statement);
        return true;
    } catch (const SQLite::Exception &error) {
        ko_db_report(error);
        return false;
    }
}
