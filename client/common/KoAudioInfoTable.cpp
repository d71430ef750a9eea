/*
 * Reads and writes local_audio_info rows through the store's read and write helpers, which give
 * the neutral result on failure. Writes capture their arguments by value, since a write kept for
 * later runs after the call has returned. Reads capture by reference and return their value at
 * once.
 */
#include "KoAudioInfoTable.h"

#include "KoStoreWrites.h"

#include <SQLiteCpp/Statement.h>

namespace {
constexpr char kSelectPath[] = "select audio_path from local_audio_info where audio_md5=?";
} // namespace

KoAudioInfoTable::KoAudioInfoTable(SQLite::Database *database, KoStoreWrites *writes)
    : m_database(database)
    , m_writes(writes)
{ }

bool KoAudioInfoTable::has_audio(const std::string &md5)
{
    return ko_db_read(m_database, m_writes, false, [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelectPath);
        statement.bind(1, md5);
        // executeStep is true only when a row with this digest exists.
        return statement.executeStep();
    });
}

void KoAudioInfoTable::insert_audio(
    const std::string &md5, const std::string &path, const std::string &class_name)
{
    // Nothing checks for the digest first: a recorded digest clashes with audio_md5 UNIQUE, and
    // the insert fails like any store failure.
    ko_db_write(m_database, m_writes, std::string(), [=](SQLite::Database &database) {
        SQLite::Statement statement(database,
            "insert into local_audio_info(audio_name,audio_md5,"
            "audio_path,audio_class) values (?,?,?,?)");
        statement.bind(1, std::string());
        statement.bind(2, md5);
        statement.bind(3, path);
        statement.bind(4, class_name);
        statement.executeStep();
    });
}

void KoAudioInfoTable::save_audio(
    const std::string &md5, const std::string &path, const std::string &class_name)
{
    // One write, so that a write kept for later still decides on the rows it finds then.
    ko_db_write(m_database, m_writes, std::string(), [=](SQLite::Database &database) {
        SQLite::Statement select(database, kSelectPath);
        select.bind(1, md5);
        // An unknown digest is inserted with an empty name, as insert_audio does.
        if (!select.executeStep()) {
            SQLite::Statement insert(database,
                "insert into local_audio_info(audio_name,audio_md5,"
                "audio_path,audio_class) values (?,?,?,?)");
            insert.bind(1, std::string());
            insert.bind(2, md5);
            insert.bind(3, path);
            insert.bind(4, class_name);
            insert.executeStep();
            return;
        }
        // Ends the select's step before the update runs on the same connection.
        select.reset();
        // Only the path changes; name and class stay as first recorded.
        SQLite::Statement statement(
            database, "update local_audio_info set audio_path=? where audio_md5=?");
        statement.bind(1, path);
        statement.bind(2, md5);
        statement.executeStep();
    });
}

std::string KoAudioInfoTable::get_audio_path(const std::string &md5)
{
    return ko_db_read(m_database, m_writes, std::string(), [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelectPath);
        statement.bind(1, md5);
        // An unknown digest gives the empty text, the same as the read's neutral result.
        return statement.executeStep() ? statement.getColumn(0).getString() : std::string();
    });
}
