#pragma once

#include "KoConfigValue.h"

#include <map>
#include <optional>
#include <string>

namespace SQLite {
class Database;
}
class KoStoreWrites;

// A setting as the program sees it: whether it could be read at all (another program may hold
// the store), whether the key holds a value, and the value (the empty text when absent).
struct KoConfigLookup {
    bool known = false;
    bool present = false;
    KoConfigValue value { "" };
};

// The settings table local_common_config: one text value per key (keys in KoConfigKeys.h).
// Keys and values are byte strings, UTF-8 where they hold text. The declared column type
// STRING gives the columns numeric affinity, so a value that reads as a number comes back
// in its canonical decimal form ("007" as "7", "1.50" as "1.5").
//
// Every operation returns its neutral result (nothing, false, the empty text, 0) without a
// database or on a failure, which it prints as "error:<text>" on standard output; look_up()
// tells such a failure from an absent key. Writes kept for later (KoStoreWrites.h) are laid
// over every read until they reach the file.
class KoCommonConfigTable {
public:
    static constexpr char table_name[] = "local_common_config";
    static constexpr char create_statement[] = "CREATE TABLE local_common_config ("
                                               "local_config_key STRING UNIQUE, "
                                               "local_config_val STRING)";

    // The database stays the store's; null makes every operation neutral.
    // `writes`: the store's, which keeps writes that meet a lock; null writes straight through.
    explicit KoCommonConfigTable(SQLite::Database *database, KoStoreWrites *writes = nullptr);

    void set_config(const std::string &key, KoConfigValue value);
    // Inserts the key or replaces its value: a key holds at most one value.
    void replace_config(const std::string &key, const std::string &text);
    // The empty text when the key is absent: tell absent from stored 0 with has_config.
    KoConfigValue get_config(const std::string &key);
    KoConfigLookup look_up(const std::string &key);
    bool has_config(const std::string &key);
    std::string select_config(const std::string &key);
    std::string get_string(const std::string &key);
    int get_int(const std::string &key);
    float get_float(const std::string &key);
    void delete_config(const std::string &key);
    void delete_all();

private:
    // Forgets the kept values once the store holds no kept writes.
    void drop_written();
    void keep(const std::string &key, std::optional<std::string> text);

    SQLite::Database *m_database;
    KoStoreWrites *m_writes;
    // The values of the kept writes by key; nothing: deleted.
    std::map<std::string, std::optional<std::string>> m_kept;
    bool m_kept_delete_all = false;
    unsigned long long m_kept_round = 0;
};
