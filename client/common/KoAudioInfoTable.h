#pragma once

#include <string>

namespace SQLite {
class Database;
}
class KoStoreWrites;

// The table local_audio_info: a record of effect files by digest, with their path and class.
//
// Every operation returns its neutral result (nothing, false, the empty text) without a
// database or on a failure, which it prints as "error:<text>" on standard output.
class KoAudioInfoTable {
public:
    static constexpr char table_name[] = "local_audio_info";
    static constexpr char create_statement[] = "CREATE TABLE local_audio_info ("
                                               "id INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, "
                                               "audio_name STRING, "
                                               "audio_md5 STRING UNIQUE, "
                                               "audio_path STRING, "
                                               "audio_class STRING)";

    // The database stays the store's; null makes every operation neutral.
    // `writes`: the store's, which keeps writes that meet a lock; null writes straight through.
    explicit KoAudioInfoTable(SQLite::Database *database, KoStoreWrites *writes = nullptr);

    bool has_audio(const std::string &md5);
    // Records a file with an empty name.
    void insert_audio(
        const std::string &md5, const std::string &path, const std::string &class_name);
    // Records a new digest, or moves a recorded one to `path`, keeping its class.
    void save_audio(const std::string &md5, const std::string &path, const std::string &class_name);
    // The recorded path, or the empty text.
    std::string get_audio_path(const std::string &md5);

private:
    SQLite::Database *m_database;
    KoStoreWrites *m_writes;
};
