#include "TnLocalDb.h"

#include "KoCommonConfigTable.h"
#include "KoCookiesTable.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "PrivateFiles.h"

#include <QByteArray>
#include <QFile>
#include <SQLiteCpp/Database.h>
#include <cstdio>
#include <memory>

namespace {
void create_tables(SQLite::Database &database)
{
    // A table that cannot be made for want of a fitting layout is reported by itself; the store
    // stays open. A file that cannot take it fails the open (ko_create_table).
    ko_create_table(database, KoCookiesTable::table_name, KoCookiesTable::create_statement);
    ko_create_table(
        database, KoCommonConfigTable::table_name, KoCommonConfigTable::create_statement);
}
} // namespace

TnLocalDb *TnLocalDb::instance()
{
    static TnLocalDb *const store = new TnLocalDb;
    return store;
}

TnLocalDb::TnLocalDb() = default;

TnLocalDb::~TnLocalDb()
{
    close();
}

void TnLocalDb::set_path(std::string path)
{
    m_path = std::move(path);
}

bool TnLocalDb::open()
{
    close();
    m_connection
        = std::make_unique<KoStoreConnection>(QByteArray::fromStdString(m_path), create_tables);
    SQLite::Database *database = m_connection->database();
    KoStoreWrites *writes = m_connection->writes();
    m_cookies_table = std::make_unique<KoCookiesTable>(database, writes);
    m_config_table = std::make_unique<KoCommonConfigTable>(database, writes);
    // An earlier run signed out but could not empty the table.
    if (database && QFile::exists(sign_out_marker()))
        sign_out();
    return database != nullptr;
}

TnLocalDb::SignOut TnLocalDb::sign_out()
{
    if (!m_cookies_table || !m_connection || !m_connection->database())
        return SignOut::done;
    m_sign_out_failure.clear();
    // Shared with the delete, which may run later (or never, when the store closes first).
    auto through = std::make_shared<bool>(false);
    m_cookies_table->delete_all([this, through](const QString &failure) {
        *through = true;
        sign_out_through(failure);
    });
    if (*through)
        return m_sign_out_failure.isEmpty() ? SignOut::done : SignOut::failed;
    // Kept for later: should the program end before, the marker keeps the user signed out.
    m_sign_out_kept = true;
    mark_sign_out();
    return SignOut::kept;
}

void TnLocalDb::sign_out_through(const QString &failure)
{
    m_sign_out_kept = false;
    if (failure.isEmpty()) {
        QFile::remove(sign_out_marker());
        return;
    }
    m_sign_out_failure = failure;
    mark_sign_out();
}

QString TnLocalDb::sign_out_marker() const
{
    return QString::fromStdString(m_path) + QStringLiteral(".signed-out");
}

bool TnLocalDb::sign_out_marked() const
{
    return QFile::exists(sign_out_marker());
}

bool TnLocalDb::mark_sign_out() const
{
    if (sign_out_marked())
        return true;
    // Empty, but it lies beside the session: the owner's alone, as the store is. An empty file
    // takes no room, so a full disk still takes it.
    const QString failure = ko::platform::createPrivateFile(QFile::encodeName(sign_out_marker()));
    if (failure.isEmpty())
        return true;
    std::fprintf(stderr, "error:%s: %s\n", qPrintable(sign_out_marker()), qPrintable(failure));
    return false;
}

void TnLocalDb::close()
{
    m_sign_out_kept = false;
    m_cookies_table.reset();
    m_config_table.reset();
    m_connection.reset();
}
