#include "KoAudioInfoTable.h"

#include "KoDbCall.h"

#include <SQLiteCpp/Statement.h>

namespace {
constexpr char kSelectPath[] = "select audio_path from local_audio_info where audio_md5=?";
} // namespace

KoAudioInfoTable::KoAudioInfoTable(SQLite::Database *database)
    : m_database(database)
{ }

bool KoAudioInfoTable::has_audio(const std::string &md5)
{
    return ko_db_call(m_database, false, [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelectPath);
        statement.bind(1, md5);
        return statement.executeStep();
    });
}

void KoAudioInfoTable::insert_audio(
    const std::string &md5, const std::string &path, const std::string &class_name)
{
    ko_db_run(m_database, [&](SQLite::Database &database) {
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
    if (!has_audio(md5)) {
        insert_audio(md5, path, class_name);
        return;
    }
    ko_db_run(m_database, [&](SQLite::Database &database) {
        SQLite::Statement statement(
            database, "update local_audio_info set audio_path=? where audio_md5=?");
        statement.bind(1, path);
        statement.bind(2, md5);
        statement.executeStep();
    });
}

std::string KoAudioInfoTable::get_audio_path(const std::string &md5)
{
    return ko_db_call(m_database, std::string(), [&](SQLite::Database &database) {
        SQLite::Statement statement(database, kSelectPath);
        statement.bind(1, md5);
        return statement.executeStep() ? statement.getColumn(0).getString() : std::string();
    });
}
