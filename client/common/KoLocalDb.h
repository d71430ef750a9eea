#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

class KoAudioInfoTable;
class KoCommonAudioTable;
class KoCommonConfigTable;
class KoStoreConnection;

// Jinglebay's local store: the SQLite file that holds the settings (local_common_config),
// the favourite effects (local_common_audio) and the record of effect files
// (local_audio_info), with one table object per table. GUI thread only.
//
// Where the file lies: each open asks the path provider, which returns the full path as
// UTF-8. The program installs it with set_path_provider() before the first instance();
// while none is installed, the store uses data_file_path() (KoDataFilePath.h) over the
// process environment, i.e. <APPDATA or the per-user configuration folder>/koanchor/cache.db.
//
// A store whose file cannot be opened still hands out its table objects; they then read as
// empty and write nothing, and the failure is printed once as "error:<text>" and kept in
// connection()->failure() for the user to be told. A file that is not a database is left as it
// is. Writes that meet another program's lock are kept and written later (KoStoreWrites.h).
class KoLocalDb {
public:
    using PathProvider = std::function<QByteArray()>;

    // The process-wide store, created and opened on the first call and never destroyed.
    static KoLocalDb *instance();
    // Replaces the path provider; an empty function brings back the default.
    static void set_path_provider(PathProvider provider);

    // Opens at once. Besides instance(), for tests that need stores of their own.
    KoLocalDb();
    virtual ~KoLocalDb();
    KoLocalDb(const KoLocalDb &) = delete;
    KoLocalDb &operator=(const KoLocalDb &) = delete;

    // (Re)opens the file, creating it and any missing table, and makes new table objects;
    // pointers handed out before become invalid. True when the file is open.
    bool open();
    // Drops the table objects and the connection; the accessors then return null.
    void close();

    KoCommonConfigTable *config_table() const { return m_config_table.get(); }
    KoCommonAudioTable *common_audio_table() const { return m_common_audio_table.get(); }
    // The open file, its kept writes and why it could not be used; null while closed.
    KoStoreConnection *connection() const { return m_connection.get(); }

private:
    std::unique_ptr<KoCommonConfigTable> m_config_table;
    std::unique_ptr<KoAudioInfoTable> m_audio_info_table;
    std::unique_ptr<KoCommonAudioTable> m_common_audio_table;
    std::unique_ptr<KoStoreConnection> m_connection;
};
