/*
 * Keeps the favourites table, plus an in-memory list of the same changes for writes the store kept
 * for later. Each write goes through ko_db_write; when that returns true, keep() records an equal
 * Change. Reads that find kept changes rebuild the favourites with read_all(), which reads the
 * file and replays the list over it. changes_kept() drops the list once no write is pending, or
 * once a round of writes has been written since the last keep().
 */
#include "KoCommonAudioTable.h"

#include "KoStoreWrites.h"

#include <SQLiteCpp/Statement.h>

#include <algorithm>

namespace {
bool row_exists(SQLite::Database &database, const std::string &md5)
{
    SQLite::Statement statement(
        database, "select audio_md5 from local_common_audio where audio_md5=?");
    statement.bind(1, md5);
    return statement.executeStep();
}

// The returned 0 only marks a read that succeeded; the rows go into items.
int read_rows(SQLite::Database &database, QList<KoCommonAudioItem> &items)
{
    SQLite::Statement statement(database,
        "select audio_md5,audio_shortcut_modifier,audio_shortcut_key from local_common_audio");
    // A favourite without a shortcut has NULL in both columns, which reads as 0.
    while (statement.executeStep())
        items.append(KoCommonAudioItem(statement.getColumn(0).getString(),
            statement.getColumn(1).getInt(), statement.getColumn(2).getInt()));
    return 0;
}
} // namespace

KoCommonAudioTable::KoCommonAudioTable(SQLite::Database *database, KoStoreWrites *writes)
    : m_database(database)
    , m_writes(writes)
{ }

bool KoCommonAudioTable::changes_kept()
{
    // Example: keep() at round 3 with writes pending; once round 4 is written, rounds_written()
    // differs from 3 and the list is cleared.
    if (m_writes && (m_writes->pending() == 0 || m_writes->rounds_written() != m_kept_round))
        m_kept.clear();
    return !m_kept.empty();
}

void KoCommonAudioTable::keep(Change change)
{
    // Clears a list that has already been written before the new change joins it, then ties the
    // list to the present round.
    changes_kept();
    m_kept_round = m_writes->rounds_written();
    m_kept.push_back(std::move(change));
}

std::optional<QList<KoCommonAudioItem>> KoCommonAudioTable::read_all()
{
    QList<KoCommonAudioItem> items;
    const std::optional<int> read = ko_db_try_read<int>(
        m_database, m_writes, [&](SQLite::Database &database) { return read_rows(database, items); });
    if (!read)
        return std::nullopt;
    // The read tried the kept writes first: what is still kept is newer than the file.
    changes_kept();
    for (const Change &change : m_kept) {
        const auto found = std::find_if(items.begin(), items.end(),
            [&](const KoCommonAudioItem &item) { return item.md5 == change.md5; });
        // Example: the file holds A and B, and the kept list is "removed A, added C": the result
        // is B, C. An add of a present digest, or a change to an absent one, is skipped, as the
        // kept SQL would skip it.
        if (change.kind == Change::added && found == items.end())
            items.append(KoCommonAudioItem(change.md5, 0, 0));
        else if (change.kind == Change::removed && found != items.end())
            items.erase(found);
        else if (change.kind == Change::shortcut_changed && found != items.end())
            *found = KoCommonAudioItem(change.md5, change.modifier, change.key);
    }
    return items;
}

std::optional<bool> KoCommonAudioTable::find_common(const std::string &md5)
{
    // A store that could not be opened has no favourites: that is known.
    if (!m_database)
        return false;
    if (changes_kept()) {
        const auto items = read_all();
        if (!items) {
            // The file cannot be read; the last kept change of this digest still decides.
            for (auto change = m_kept.rbegin(); change != m_kept.rend(); ++change) {
                // A shortcut change says nothing about membership, so only adds and removes count;
                // with none for this digest the answer is unknown.
                if (change->md5 == md5 && change->kind != Change::shortcut_changed)
                    return change->kind == Change::added;
            }
            return std::nullopt;
        }
        return std::any_of(items->begin(), items->end(),
            [&](const KoCommonAudioItem &item) { return item.md5 == md5; });
    }
    // With nothing kept, the file alone answers.
    return ko_db_try_read<bool>(m_database, m_writes,
        [&](SQLite::Database &database) { return row_exists(database, md5); });
}

bool KoCommonAudioTable::has_common(const std::string &md5)
{
    return find_common(md5).value_or(false);
}

// Each write looks and writes in one go, so that a write kept for later still decides on the
// rows it finds then.
void KoCommonAudioTable::add_common(const std::string &md5)
{
    const bool kept
        = ko_db_write(m_database, m_writes, std::string(), [md5](SQLite::Database &database) {
              if (row_exists(database, md5))
                  return;
              SQLite::Statement statement(
                  database, "insert into local_common_audio(audio_md5) values (?)");
              statement.bind(1, md5);
              statement.executeStep();
          });
    // Recorded only when the write was kept, so reads show the change before it reaches the file.
    if (kept)
        keep(Change { Change::added, md5 });
}

void KoCommonAudioTable::remove_common(const std::string &md5)
{
    const bool kept
        = ko_db_write(m_database, m_writes, std::string(), [md5](SQLite::Database &database) {
              SQLite::Statement statement(
                  database, "delete from local_common_audio where audio_md5=?");
              statement.bind(1, md5);
              statement.executeStep();
          });
    if (kept)
        keep(Change { Change::removed, md5 });
}

void KoCommonAudioTable::set_shortcut(const std::string &md5, int modifier, int key)
{
    // Shortcut writes for one digest share the key "shortcut:" plus the digest, so the later one
    // decides.
    const bool kept = ko_db_write(
        m_database, m_writes, "shortcut:" + md5, [md5, modifier, key](SQLite::Database &database) {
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
    if (kept)
        keep(Change { Change::shortcut_changed, md5, modifier, key });
}

QList<KoCommonAudioItem> KoCommonAudioTable::load_all()
{
    // Kept changes need the whole list, so an unreadable file gives an empty list rather than
    // partial rows.
    if (changes_kept())
        return read_all().value_or(QList<KoCommonAudioItem>());
    // A failure part-way keeps the rows read before it.
    QList<KoCommonAudioItem> items;
    ko_db_read(m_database, m_writes, 0,
        [&](SQLite::Database &database) { return read_rows(database, items); });
    return items;
}

KoCommonAudioItem KoCommonAudioTable::get_shortcut(const std::string &md5)
{
    if (changes_kept()) {
        // The kept changes are laid over the whole list, so the favourite is searched there; a
        // missing digest gives the default item.
        for (const KoCommonAudioItem &item : read_all().value_or(QList<KoCommonAudioItem>())) {
            if (item.md5 == md5)
                return item;
        }
        return KoCommonAudioItem();
    }
    // A digest without a row gives the default item; NULL shortcut columns read as 0.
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
    return room_for_one().value_or(false);
}

std::optional<bool> KoCommonAudioTable::room_for_one()
{
    // No store means no room, which is a known answer rather than a failure.
    if (!m_database)
        return false;
    if (changes_kept()) {
        const auto items = read_all();
        if (!items)
            return std::nullopt;
        // Example: 11 favourites after replaying the kept changes gives true; 12 gives false.
        return items->size() < max_common;
    }
    return ko_db_try_read<bool>(m_database, m_writes, [](SQLite::Database &database) {
        SQLite::Statement statement(database, "select count(*) from local_common_audio");
        // A count that cannot be stepped counts as no room.
        return statement.executeStep() && statement.getColumn(0).getInt() < max_common;
    });
}
