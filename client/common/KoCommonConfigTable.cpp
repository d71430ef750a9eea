#include "KoCommonConfigTable.h"

#include "KoStoreWrites.h"

#include <SQLiteCpp/Statement.h>
#include <cstdlib>

namespace {
constexpr char kSelect[]
    = "select local_config_val from local_common_config where local_config_key=?";
} // namespace

KoCommonConfigTable::KoCommonConfigTable(SQLite::Database *database, KoStoreWrites *writes)
    : m_database(database)
    , m_writes(writes)
{ }

void KoCommonConfigTable::set_config(const std::string &key, KoConfigValue value)
{
    replace_config(key, value.to_string());
}

void KoCommonConfigTable::replace_config(const std::string &key, const std::string &text)
{
    ko_db_write(m_database, m_writes, "config:" + key, [key, text](SQLite::Database &database) {
        SQLite::Statement statement(database,
            "replace into local_common_config"
            "(local_config_key,local_config_val) values (?,?)");
        statement.bind(1, key);
        statement.bind(2, text);
        statement.executeStep();
    });
}

KoConfigValue KoCommonConfigTable::get_config(const std::string &key)
{
    return KoConfigValue(select_config(key));
}

bool KoCommonConfigTable::has_config(const std::string &key)
{
    return ko_db_read(m_database, m_writes, false, [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelect);
        statement.bind(1, key);
        return statement.executeStep();
    });
}

std::string KoCommonConfigTable::select_config(const std::string &key)
{
    return ko_db_read(m_database, m_writes, std::string(), [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelect);
        statement.bind(1, key);
        // A NULL value reads as the empty text.
        return statement.executeStep() ? statement.getColumn(0).getString() : std::string();
    });
}

std::string KoCommonConfigTable::get_string(const std::string &key)
{
    return select_config(key);
}

int KoCommonConfigTable::get_int(const std::string &key)
{
    return std::atoi(select_config(key).c_str());
}

float KoCommonConfigTable::get_float(const std::string &key)
{
    return static_cast<float>(std::atof(select_config(key).c_str()));
}

void KoCommonConfigTable::delete_config(const std::string &key)
{
    // The same merge key as a replace: the later of the two decides the row.
    ko_db_write(m_database, m_writes, "config:" + key, [key](SQLite::Database &database) {
        SQLite::Statement statement(
            database, "delete from local_common_config where local_config_key=?");
        statement.bind(1, key);
        while (statement.executeStep()) { }
    });
}

void KoCommonConfigTable::delete_all()
{
    ko_db_write(m_database, m_writes, std::string(), [](SQLite::Database &database) {
        SQLite::Statement statement(database, "delete from local_common_config");
        while (statement.executeStep()) { }
    });
}
