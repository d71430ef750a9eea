#include "KoCommonAudioTable.h"

#include "KoStoreWrites.h"

#include <SQLiteCpp/Statement.h>

namespace {
bool row_exists(SQLite::Database &database, const std::string &md5)
{
    SQLite::Statement statement(
        database, "select audio_md5 from local_common_audio where audio_md5=?");
    statement.bind(1, md5);
    return statement.executeStep();
}
} // namespace

KoCommonAudioTable::KoCommonAudioTable(SQLite::Database *database, KoStoreWrites *writes)
    : m_database(database)
    , m_writes(writes)
{ }

bool KoCommonAudioTable::has_common(const std::string &md5)
{
    return ko_db_read(m_database, m_writes, false,
        [&](SQLite::Database &database) { return row_exists(database, md5); });
}

// Each write looks and writes in one go, so that a write kept for later still decides on the
// rows it finds then.
void KoCommonAudioTable::add_common(const std::string &md5)
{
    ko_db_write(m_database, m_writes, std::string(), [md5](SQLite::Database &database) {
        if (row_exists(database, md5))
            return;
        SQLite::Statement statement(
            database, "insert into local_common_audio(audio_md5) values (?)");
        statement.bind(1, md5);
        statement.executeStep();
    });
}

void KoCommonAudioTable::remove_common(const std::string &md5)
{
    ko_db_write(m_database, m_writes, std::string(), [md5](SQLite::Database &database) {
        SQLite::Statement statement(database, "delete from local_common_audio where audio_md5=?");
        statement.bind(1, md5);
        statement.executeStep();
    });
}

void KoCommonAudioTable::set_shortcut(const std::string &md5, int modifier, int key)
{
    ko_db_write(m_database, m_writes, "shortcut:" + md5,
        [md5, modifier, key](SQLite::Database &database) {
        if (!row_exists(database, md5))
            return;
        SQLite::Statement statement(database,
            "update local_common_audio set audio_shortcut_modifier=?,"
            "audio_shortcut_key=? where audio_md5=?");
        statement.bind(1, modifier);
        statement.bind(2, key);
        statement.bind(3, md5);
        statement.executeStep();
    });
}

QList<KoCommonAudioItem> KoCommonAudioTable::load_all()
{
    // A failure part-way keeps the rows read before it.
    QList<KoCommonAudioItem> items;
    ko_db_read(m_database, m_writes, 0, [&](SQLite::Database &database) {
        SQLite::Statement statement(database,
            "select audio_md5,audio_shortcut_modifier,"
            "audio_shortcut_key from local_common_audio");
        // A favourite without a shortcut has NULL in both columns, which reads as 0.
        while (statement.executeStep())
            items.append(KoCommonAudioItem(statement.getColumn(0).getString(),
                statement.getColumn(1).getInt(), statement.getColumn(2).getInt()));
        return 0;
    });
    return items;
}

KoCommonAudioItem KoCommonAudioTable::get_shortcut(const std::string &md5)
{
    return ko_db_read(m_database, m_writes, KoCommonAudioItem(), [&](SQLite::Database &database) {
        SQLite::Statement statement(database,
            "select audio_shortcut_modifier,audio_shortcut_key "
            "from local_common_audio where audio_md5=?");
        statement.bind(1, md5);
        if (!statement.executeStep())
            return KoCommonAudioItem();
        return KoCommonAudioItem(
            md5, statement.getColumn(0).getInt(), statement.getColumn(1).getInt());
    });
}

bool KoCommonAudioTable::can_add_common()
{
    return ko_db_read(m_database, m_writes, false, [](SQLite::Database &database) {
        SQLite::Statement statement(database, "select count(*) from local_common_audio");
        return statement.executeStep() && statement.getColumn(0).getInt() < max_common;
    });
}
