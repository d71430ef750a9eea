#include "TnLocalDb.h"

#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "KoStoreDatabase.h"

#include <QByteArray>
#include <SQLiteCpp/Database.h>

namespace {
void create_tables(SQLite::Database &database)
{
    // A table that cannot be made is reported by itself; the store stays open.
    ko_create_table(database, KoCookiesTable::table_name, KoCookiesTable::create_statement);
    ko_create_table(
        database, KoCommonConfigTable::table_name, KoCommonConfigTable::create_statement);
}
} // namespace

TnLocalDb *TnLocalDb::instance()
{
    static TnLocalDb *const store = new TnLocalDb;
    return store;
}

TnLocalDb::TnLocalDb() = default;

TnLocalDb::~TnLocalDb()
{
    close();
}

void TnLocalDb::set_path(std::string path)
{
    m_path = std::move(path);
}

bool TnLocalDb::open()
{
    close();
    m_database
        = ko_open_store_database(QByteArray::fromStdString(m_path), create_tables, busy_timeout_ms);
    SQLite::Database *database = m_database.get();
    m_cookies_table = std::make_unique<KoCookiesTable>(database);
    m_config_table = std::make_unique<KoCommonConfigTable>(database);
    return database != nullptr;
}

void TnLocalDb::close()
{
    m_cookies_table.reset();
    m_config_table.reset();
    m_database.reset();
}
