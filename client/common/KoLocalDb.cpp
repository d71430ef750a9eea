#include "KoLocalDb.h"

#include "KoAudioInfoTable.h"
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoDataFilePath.h"
#include "KoStoreDatabase.h"

#include <QProcess>
#include <SQLiteCpp/Database.h>

namespace {
KoLocalDb::PathProvider &path_provider()
{
    static KoLocalDb::PathProvider provider;
    return provider;
}

QByteArray database_path()
{
    if (path_provider())
        return path_provider()();
    return data_file_path(QProcess::systemEnvironment());
}

void create_tables(SQLite::Database &database)
{
    // A table that cannot be made for want of a fitting layout is reported by itself; the store
    // stays open and only that table's operations fail. A file that cannot take it fails the
    // open (ko_create_table).
    ko_create_table(
        database, KoCommonConfigTable::table_name, KoCommonConfigTable::create_statement);
    ko_create_table(database, KoAudioInfoTable::table_name, KoAudioInfoTable::create_statement);
    ko_create_table(database, KoCommonAudioTable::table_name, KoCommonAudioTable::create_statement);
}
} // namespace

KoLocalDb *KoLocalDb::instance()
{
    static KoLocalDb *const store = new KoLocalDb;
    return store;
}

void KoLocalDb::set_path_provider(PathProvider provider)
{
    path_provider() = std::move(provider);
}

KoLocalDb::KoLocalDb()
{
    open();
}

KoLocalDb::~KoLocalDb()
{
    close();
}

bool KoLocalDb::open()
{
    close();
    m_connection = std::make_unique<KoStoreConnection>(database_path(), create_tables);
    SQLite::Database *database = m_connection->database();
    KoStoreWrites *writes = m_connection->writes();
    m_config_table = std::make_unique<KoCommonConfigTable>(database, writes);
    m_common_audio_table = std::make_unique<KoCommonAudioTable>(database, writes);
    m_audio_info_table = std::make_unique<KoAudioInfoTable>(database, writes);
    return database != nullptr;
}

void KoLocalDb::close()
{
    m_config_table.reset();
    m_common_audio_table.reset();
    m_audio_info_table.reset();
    m_connection.reset();
}
