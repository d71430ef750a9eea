// A sign-out the store cannot take (a full disk, a failing disk) is told before the program
// ends, and the next start still finds no sign-in; a start that cannot finish an earlier
// sign-out keeps the user signed out and says why. Real SQLite files on a small file system of
// the test's own; failing writes injected with strace.
#include "KoCookiesTable.h"
#include "KoHttpClient.h"
#include "KoTonalClientPolicy.h"
#include "QKoHttpCookie.h"
#include "RealPartRequired.h"
#include "SmallFileSystem.h"
#include "StoreTestSupport.h"
#include "TestWaits.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"
#include "TnShownBoxes.h"
#include "TnStoreFailureBox.h"
#include "TnTrayMenu.h"
#include "TnTrayWidget.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

namespace {
// Room for a few stores; the filler takes the rest.
constexpr qint64 kFileSystemBytes = 1 << 20;
const QUrl kServer(QStringLiteral("https://127.0.0.1/api"));

QNetworkCookie session(const QByteArray &value)
{
    QNetworkCookie cookie("Session-Id", value);
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    cookie.setExpirationDate(QDateTime::currentDateTime().addDays(1));
    return cookie;
}

QString rows(const QString &database)
{
    return query_text(database, QStringLiteral("select count(*) from cookies"));
}

// strace holding this process's file writes (pwrite64, which SQLite writes its files with)
// failing with EIO until stopped.
class FailingWrites {
public:
    ~FailingWrites() { stop(); }

    // False, with `why`, when strace cannot attach.
    bool start(QString *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("strace")).isEmpty()) {
            *why = QStringLiteral("strace is not installed");
            return false;
        }
        m_strace.setProcessChannelMode(QProcess::MergedChannels);
        m_strace.start(QStringLiteral("strace"),
            { QStringLiteral("-p"), QString::number(QCoreApplication::applicationPid()),
                QStringLiteral("-e"), QStringLiteral("trace=pwrite64"), QStringLiteral("-e"),
                QStringLiteral("inject=pwrite64:error=EIO"), QStringLiteral("-o"),
                QStringLiteral("/dev/null") });
        QByteArray said;
        // It says so once it holds the process.
        while (!said.contains("attached")) {
            if (!m_strace.waitForReadyRead(kotest::hang_guard_ms)) {
                *why = QStringLiteral("strace did not attach: ") + QString::fromLocal8Bit(said);
                return false;
            }
            said += m_strace.readAll();
        }
        return true;
    }

    void stop()
    {
        if (m_strace.state() == QProcess::NotRunning)
            return;
        // strace lets the process go when it ends.
        m_strace.terminate();
        m_strace.waitForFinished(kotest::hang_guard_ms);
    }

private:
    QProcess m_strace;
};
} // namespace

class TestTonalSignOutFailure : public QObject {
    Q_OBJECT
public:
    TestTonalSignOutFailure(const QString &small, const QString &why)
        : m_small(small)
        , m_why(why)
    { }

private slots:
    void initTestCase();
    void cleanup();

    void quit_that_cannot_sign_out_is_told_data();
    void quit_that_cannot_sign_out_is_told();
    void start_that_cannot_finish_a_sign_out_keeps_it();

private:
    // A new folder on the small file system.
    QString fresh_folder();
    QString filler() const { return m_small + QStringLiteral("/filler"); }
    // Runs the real loop: the tray's "退出", and the user presses "好 的" in the box it shows.
    // The box's text ("" when none came while the loop ran); -1 in `code` on a hang.
    QString quit_by_the_menu(int *code);
    // Frees the room, and starts once more: true when the rows went, and the marker with them.
    bool emptied_once_there_is_room(const QString &database);

    QString m_small;
    QString m_why;
    int m_folders = 0;
    std::unique_ptr<TnTrayWidget> m_tray;
};

void TestTonalSignOutFailure::initTestCase()
{
    if (m_small.isEmpty())
        KO_REAL_PART_MISSING(QStringLiteral("no small file system of the test's own: ") + m_why);
    Q_INIT_RESOURCE(Tonalis);
    // "退出" empties the program's client's jar too.
    QVERIFY(KoHttpClient::use_policy(std::make_unique<KoTonalClientPolicy>()));
    KoHttpClient::instance();
    m_tray = std::make_unique<TnTrayWidget>();
}

void TestTonalSignOutFailure::cleanup()
{
    QFile::remove(filler());
    for (TnMessageBoxWidget *box : open_boxes())
        box->close();
    QTRY_VERIFY(open_boxes().isEmpty());
}

QString TestTonalSignOutFailure::fresh_folder()
{
    const QString folder = m_small + QStringLiteral("/run%1").arg(++m_folders);
    QDir().mkpath(folder);
    return folder;
}

QString TestTonalSignOutFailure::quit_by_the_menu(int *code)
{
    QAction *quit = nullptr;
    for (QAction *action : m_tray->tray_menu()->actions()) {
        if (action->text() == QStringLiteral("退出"))
            quit = action;
    }
    if (!quit)
        return QString();
    QTimer::singleShot(0, quit, &QAction::trigger);
    QString told;
    QTimer look;
    connect(&look, &QTimer::timeout, [&told] {
        const QList<TnMessageBoxWidget *> boxes = open_boxes();
        if (boxes.isEmpty() || !told.isEmpty())
            return;
        told = all_text(boxes.first());
        boxes.first()->findChild<QPushButton *>(QStringLiteral("confirm_btn"))->click();
    });
    look.start(10);
    bool timed_out = false;
    QTimer::singleShot(kotest::hang_guard_ms, [&timed_out] {
        timed_out = true;
        QCoreApplication::exit(1);
    });
    *code = QApplication::exec();
    if (timed_out)
        *code = -1;
    return told;
}

bool TestTonalSignOutFailure::emptied_once_there_is_room(const QString &database)
{
    QFile::remove(filler());
    {
        TnLocalDb next;
        next.set_path(database.toStdString());
        if (!next.open())
            return false;
    }
    return rows(database) == QLatin1String("0")
        && !QFile::exists(database + QStringLiteral(".signed-out"));
}

void TestTonalSignOutFailure::quit_that_cannot_sign_out_is_told_data()
{
    QTest::addColumn<bool>("full_disk"); // else the writes fail with EIO
    QTest::newRow("full disk") << true;
    QTest::newRow("failing disk (EIO)") << false;
}

void TestTonalSignOutFailure::quit_that_cannot_sign_out_is_told()
{
    QFETCH(bool, full_disk);
    const QString database = fresh_folder() + QStringLiteral("/tn.db");
    const QString marker = database + QStringLiteral(".signed-out");
    TnLocalDb *store = TnLocalDb::instance();
    store->set_path(database.toStdString());
    QVERIFY(store->open());
    tn_tell_store_failure(*store);
    // Signed in: the server's cookie is in the store.
    store->cookies_table()->save_cookie(session("s"));
    QCOMPARE(rows(database), QStringLiteral("1"));

    FailingWrites failing;
    if (full_disk) {
        QVERIFY(kotest::fill_file_system(filler()));
    } else {
        QString why;
        if (!failing.start(&why))
            KO_REAL_PART_MISSING(why);
    }
    int code = 0;
    const QString told = quit_by_the_menu(&code);
    failing.stop();
    QCOMPARE(code, 0);
    // The user saw why before the program ended.
    QVERIFY2(told.contains(QStringLiteral("无法从本地数据库中清除登录状态")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("下次启动时仍会要求重新登录")), qPrintable(told));
    QVERIFY2(told.contains(QDir::toNativeSeparators(database)), qPrintable(told));

    // The process ends here; the rows are still on disk, and so is the marker.
    store->close();
    QCOMPARE(rows(database), QStringLiteral("1"));
    QVERIFY(QFile::exists(marker));
    {
        // The next start, the disk as it is: no sign-in.
        TnLocalDb next;
        next.set_path(database.toStdString());
        QVERIFY(next.open());
        QKoHttpCookie next_jar(nullptr, next.cookies_table());
        QVERIFY(!next_jar.is_login());
        QVERIFY(next_jar.cookiesForUrl(kServer).isEmpty());
    }
    QVERIFY(emptied_once_there_is_room(database));
}

void TestTonalSignOutFailure::start_that_cannot_finish_a_sign_out_keeps_it()
{
    const QString database = fresh_folder() + QStringLiteral("/tn.db");
    const QString marker = database + QStringLiteral(".signed-out");
    {
        TnLocalDb earlier;
        earlier.set_path(database.toStdString());
        QVERIFY(earlier.open());
        earlier.cookies_table()->save_cookie(session("earlier"));
    }
    // What a sign-out made while another program held the store leaves behind.
    QFile made(marker);
    QVERIFY(made.open(QIODevice::WriteOnly));
    made.close();
    QVERIFY(kotest::fill_file_system(filler()));

    {
        // The start: the store, then the box wired, as the program does it.
        TnLocalDb store;
        store.set_path(database.toStdString());
        QVERIFY(store.open());
        tn_tell_store_failure(store);
        const QList<TnMessageBoxWidget *> boxes = open_boxes();
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(all_text(boxes.first()).contains(QDir::toNativeSeparators(database)),
            qPrintable(all_text(boxes.first())));
        QKoHttpCookie jar(nullptr, store.cookies_table());
        QVERIFY(!jar.is_login());
        QVERIFY(jar.cookiesForUrl(kServer).isEmpty());
        QVERIFY(QFile::exists(marker));
    }
    QCOMPARE(rows(database), QStringLiteral("1"));

    QVERIFY(emptied_once_there_is_room(database));
}

int main(int argc, char *argv[])
{
    // Before the application object starts any thread.
    QString why;
    const QString small = kotest::mount_small_file_system(kFileSystemBytes, &why);
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestTonalSignOutFailure test(small, why);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tonal_sign_out_failure.moc"
