#pragma once

#include <QString>

#include <memory>
#include <string>

class KoCommonConfigTable;
class KoCookiesTable;
class KoStoreConnection;

// The companion's local store: tn.db with the server's cookies (cookies) and the settings
// table (local_common_config), which this program creates but never uses. GUI thread only.
//
// Nothing is opened until open(): the start-up sets the path first. Before open() the
// table accessors return null; after a failed open they return table objects that read as
// empty and write nothing (the failure is printed once as "error:<text>" and kept in
// connection()->failure() for the user to be told). A file that is not a database is left as
// it is. Writes that meet another program's lock are kept and written later (KoStoreWrites.h).
class TnLocalDb {
public:
    // The process-wide store, created on the first call (unopened) and never destroyed.
    static TnLocalDb *instance();

    // Besides instance(), for tests that need stores of their own.
    TnLocalDb();
    virtual ~TnLocalDb();
    TnLocalDb(const TnLocalDb &) = delete;
    TnLocalDb &operator=(const TnLocalDb &) = delete;

    // The full path of the database file, UTF-8.
    void set_path(std::string path);
    const std::string &path() const { return m_path; }
    // (Re)opens the file at the path, creating it and any missing table, and makes new table
    // objects; pointers handed out before become invalid. True when the file is open.
    bool open();
    // Drops the table objects and the connection; the accessors then return null.
    void close();

    // What became of a sign-out.
    enum class SignOut {
        done, // the table is empty
        kept, // another program holds the file: it is emptied once the lock goes
        failed, // the table could not be emptied (a full disk, a failing disk)
    };
    // Ends the sign-in for good: empties the cookies table. Until the rows are gone a marker
    // file beside it (<path>.signed-out, removed only once they are) makes every later open()
    // empty the table before anything reads it, so a quit, a crash or a failing disk meanwhile
    // never leaves the user signed in where the marker could be made. Without a database (the
    // file could not be opened, and nothing was read from it) nothing is done.
    SignOut sign_out();
    // True while a sign-out waits for the file.
    bool sign_out_kept() const { return m_sign_out_kept; }
    // SQLite's text of why the last sign-out failed; empty when it did not.
    const QString &sign_out_failure() const { return m_sign_out_failure; }
    // Whether the marker lies beside the store: the next start then finds no sign-in.
    bool sign_out_marked() const;

    KoCookiesTable *cookies_table() const { return m_cookies_table.get(); }
    KoCommonConfigTable *config_table() const { return m_config_table.get(); }
    // The open file, its kept writes and why it could not be used; null before open().
    KoStoreConnection *connection() const { return m_connection.get(); }

private:
    QString sign_out_marker() const;
    // Leaves the marker (when not there yet); false when it cannot be made.
    bool mark_sign_out() const;
    // The delete of a sign-out is through: `failure` empty when the rows are gone.
    void sign_out_through(const QString &failure);

    std::unique_ptr<KoCookiesTable> m_cookies_table;
    std::unique_ptr<KoCommonConfigTable> m_config_table;
    std::unique_ptr<KoStoreConnection> m_connection;
    std::string m_path;
    bool m_sign_out_kept = false;
    QString m_sign_out_failure;
};
