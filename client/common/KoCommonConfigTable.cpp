/*
 * Stores text settings by key in local_common_config and, like the favourites table, keeps in
 * memory the settings whose writes were kept for later. That memory is a map from key to the kept
 * text (nothing for a delete), plus a flag for a kept delete of every row. look_up() lays these
 * over what the file holds, and every getter goes through it. drop_written() forgets them once no
 * write is pending or a later round has been written.
 */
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

void KoCommonConfigTable::drop_written()
{
    if (m_writes && (m_writes->pending() == 0 || m_writes->rounds_written() != m_kept_round)) {
        m_kept.clear();
        m_kept_delete_all = false;
    }
}

void KoCommonConfigTable::keep(const std::string &key, std::optional<std::string> text)
{
    drop_written();
    m_kept_round = m_writes->rounds_written();
    m_kept[key] = std::move(text);
}

void KoCommonConfigTable::replace_config(const std::string &key, const std::string &text)
{
    // Writes to one key share "config:" plus the key with delete_config, so the later write of
    // that key decides.
    const bool kept = ko_db_write(
        m_database, m_writes, "config:" + key, [key, text](SQLite::Database &database) {
            SQLite::Statement statement(database,
                "replace into local_common_config"
                "(local_config_key,local_config_val) values (?,?)");
            statement.bind(1, key);
            statement.bind(2, text);
            statement.executeStep();
        });
    if (kept)
        keep(key, text);
}

KoConfigValue KoCommonConfigTable::get_config(const std::string &key)
{
    return KoConfigValue(select_config(key));
}

KoConfigLookup KoCommonConfigTable::look_up(const std::string &key)
{
    // A store that could not be opened holds no settings: that is known.
    if (!m_database)
        return KoConfigLookup { true, false, KoConfigValue("") };
    // Absent, or the stored text (a NULL value reads as the empty text).
    using Stored = std::optional<std::string>;
    const std::optional<Stored> stored
        = ko_db_try_read<Stored>(m_database, m_writes, [&](SQLite::Database &database) -> Stored {
              SQLite::Statement statement(database, kSelect);
              statement.bind(1, key);
              if (!statement.executeStep())
                  return std::nullopt;
              return statement.getColumn(0).getString();
          });
    // The read tried the kept writes first: what is still kept is newer than the file.
    drop_written();
    KoConfigLookup lookup;
    // Precedence: a kept write of this key, then a kept delete of all rows, then the file. When
    // the read failed and nothing is kept, the lookup keeps its default-built values. Example: the
    // file holds "3" and a kept replace holds "5": present, "5".
    if (const auto kept = m_kept.find(key); kept != m_kept.end()) {
        lookup.known = true;
        lookup.present = kept->second.has_value();
        lookup.value = KoConfigValue(kept->second.value_or(std::string()));
    } else if (m_kept_delete_all) {
        // Every row was deleted and this key has not been written since, so it is known to be
        // absent.
        lookup.known = true;
    } else if (stored) {
        lookup.known = true;
        lookup.present = stored->has_value();
        lookup.value = KoConfigValue(stored->value_or(std::string()));
    }
    return lookup;
}

bool KoCommonConfigTable::has_config(const std::string &key)
{
    return look_up(key).present;
}

std::string KoCommonConfigTable::select_config(const std::string &key)
{
    return look_up(key).value.to_string();
}

std::string KoCommonConfigTable::get_string(const std::string &key)
{
    return select_config(key);
}

int KoCommonConfigTable::get_int(const std::string &key)
{
    // atoi gives 0 for an absent key or non-numeric text; "12abc" gives 12.
    return std::atoi(select_config(key).c_str());
}

float KoCommonConfigTable::get_float(const std::string &key)
{
    // atof gives 0 for an absent key or non-numeric text; "1.5x" gives 1.5.
    return static_cast<float>(std::atof(select_config(key).c_str()));
}

void KoCommonConfigTable::delete_config(const std::string &key)
{
    // The same merge key as a replace: the later of the two decides the row.
    if (ko_db_write(m_database, m_writes, "config:" + key, [key](SQLite::Database &database) {
            SQLite::Statement statement(
                database, "delete from local_common_config where local_config_key=?");
            statement.bind(1, key);
            // Steps until done; a delete yields no rows.
            while (statement.executeStep()) { }
        }))
        keep(key, std::nullopt);
}

void KoCommonConfigTable::delete_all()
{
    if (ko_db_write(m_database, m_writes, std::string(), [](SQLite::Database &database) {
            SQLite::Statement statement(database, "delete from local_common_config");
            while (statement.executeStep()) { }
        })) {
        // Every earlier kept entry is superseded, so the map empties and the flag makes every key
        // read as absent until a later write of it.
        drop_written();
        m_kept_round = m_writes->rounds_written();
        m_kept.clear();
        m_kept_delete_all = true;
    }
}
