#include "TnLocalDb.h"

#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"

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
    m_connection
        = std::make_unique<KoStoreConnection>(QByteArray::fromStdString(m_path), create_tables);
    SQLite::Database *database = m_connection->database();
    KoStoreWrites *writes = m_connection->writes();
    m_cookies_table = std::make_unique<KoCookiesTable>(database, writes);
    m_config_table = std::make_unique<KoCommonConfigTable>(database, writes);
    return database != nullptr;
}

void TnLocalDb::close()
{
    m_cookies_table.reset();
    m_config_table.reset();
    m_connection.reset();
}
