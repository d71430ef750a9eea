#pragma once

#include "KoCommonAudioItem.h"

#include <QList>
#include <optional>
#include <string>
#include <vector>

namespace SQLite {
class Database;
}
class KoStoreWrites;

// The favourites table local_common_audio: one row per favourite effect, by digest, in the
// order they were added, each with its own shortcut.
//
// Every operation returns its neutral result (nothing, false, the default item, the rows
// read so far) without a database or on a failure, which it prints as "error:<text>" on
// standard output; find_common() and room_for_one() tell such a failure from an answer. Writes
// kept for later (KoStoreWrites.h) are laid over every read until they reach the file, so the
// favourites read as they will be stored.
class KoCommonAudioTable {
public:
    static constexpr int max_common = 12;
    static constexpr char table_name[] = "local_common_audio";
    static constexpr char create_statement[] = "CREATE TABLE local_common_audio ("
                                               "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                               "audio_md5 STRING UNIQUE, "
                                               "audio_shortcut_modifier INTEGER, "
                                               "audio_shortcut_key INTEGER)";

    // The database stays the store's; null makes every operation neutral.
    // `writes`: the store's, which keeps writes that meet a lock; null writes straight through.
    explicit KoCommonAudioTable(SQLite::Database *database, KoStoreWrites *writes = nullptr);

    bool has_common(const std::string &md5);
    // has_common, or nothing when the store could not be read.
    std::optional<bool> find_common(const std::string &md5);
    // Adds the digest without a shortcut unless it is a favourite already. It does not
    // count: callers that must keep the limit ask can_add_common first.
    void add_common(const std::string &md5);
    void remove_common(const std::string &md5);
    // Stores the shortcut of a favourite; a digest that is not a favourite is ignored.
    void set_shortcut(const std::string &md5, int modifier, int key);
    QList<KoCommonAudioItem> load_all();
    // The favourite's shortcut, or the default item (empty digest, 0, 0) when md5 is none.
    KoCommonAudioItem get_shortcut(const std::string &md5);
    // True while there are fewer than max_common favourites.
    bool can_add_common();
    // can_add_common, or nothing when the store could not be read.
    std::optional<bool> room_for_one();

private:
    struct Change {
        enum Kind { added, removed, shortcut_changed } kind;
        std::string md5;
        int modifier = 0;
        int key = 0;
    };

    // Every favourite with the kept changes laid over; nothing when the file cannot be read.
    std::optional<QList<KoCommonAudioItem>> read_all();
    // Forgets the kept changes once they reached the file; true while some are kept.
    bool changes_kept();
    void keep(Change change);

    SQLite::Database *m_database;
    KoStoreWrites *m_writes;
    // The kept writes in order, replayed over what the file holds: each is whole in itself
    // (add unless present, delete, update when present), so a replay over a file that already
    // took some of them gives the same rows.
    std::vector<Change> m_kept;
    unsigned long long m_kept_round = 0;
};
