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

void TnLocalDb::sign_out()
{
    if (!m_cookies_table)
        return;
    m_cookies_table->delete_all();
    mark_sign_out();
}

QString TnLocalDb::sign_out_marker() const
{
    return QString::fromStdString(m_path) + QStringLiteral(".signed-out");
}

void TnLocalDb::mark_sign_out()
{
    KoStoreWrites *writes = m_connection ? m_connection->writes() : nullptr;
    if (!writes || writes->pending() == 0) {
        QFile::remove(sign_out_marker());
        return;
    }
    // Empty, but it lies beside the session: the owner's alone, as the store is.
    const QString failure = ko::platform::createPrivateFile(QFile::encodeName(sign_out_marker()));
    if (!failure.isEmpty()) {
        // Then only the kept write remains, and a quit before it lands is told as unsaved.
        std::fprintf(stderr, "error:%s: %s\n", qPrintable(sign_out_marker()), qPrintable(failure));
        return;
    }
    if (m_sign_out_kept)
        return;
    m_sign_out_kept = true;
    QObject::connect(writes, &KoStoreWrites::pending_written, writes, [this] {
        if (!m_sign_out_kept)
            return;
        m_sign_out_kept = false;
        QFile::remove(sign_out_marker());
    });
}

void TnLocalDb::close()
{
    m_sign_out_kept = false;
    m_cookies_table.reset();
    m_config_table.reset();
    m_connection.reset();
}
