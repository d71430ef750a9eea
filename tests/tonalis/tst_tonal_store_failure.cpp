// Tonalis tells the user once, in a message box, when its store cannot be used, and where the
// file lies; a store that works says nothing.
#include "KoCookiesTable.h"
#include "StoreTestSupport.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"
#include "TnShownBoxes.h"
#include "TnStoreFailureBox.h"

#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestTonalStoreFailure : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void told_once_with_the_path_data();
    void told_once_with_the_path();
};

void TestTonalStoreFailure::cleanup()
{
    for (TnMessageBoxWidget *box : open_boxes())
        box->close();
    QTRY_VERIFY(open_boxes().isEmpty());
}

void TestTonalStoreFailure::told_once_with_the_path_data()
{
    add_store_damage_rows();
}

void TestTonalStoreFailure::told_once_with_the_path()
{
    QFETCH(QString, damage);
    QFETCH(bool, told);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tn.db"));
    const QByteArray foreign = QByteArray("not ours ").repeated(300);
    QVERIFY(damage_store(path, damage, false, foreign));

    StdoutCapture output;
    TnLocalDb store;
    store.set_path(path.toStdString());
    store.open();
    tn_tell_store_failure(store);
    QVERIFY(damage_store(path, damage, true, foreign));
    // Replies come in: the jar is saved after each.
    for (const char *value : { "a", "b", "c" })
        store.cookies_table()->save_all({ QNetworkCookie("Session-Id", value) });
    QCoreApplication::processEvents();

    const QList<TnMessageBoxWidget *> boxes = open_boxes();
    QCOMPARE(boxes.size(), told ? 1 : 0);
    // What is not ours stays as it is.
    if (damage == QLatin1String("before") || damage == QLatin1String("while")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.read(foreign.size()), foreign);
    }
    if (!told)
        return;
    QVERIFY(store.cookies_table()->load_cookies().isEmpty());
    const QString text = all_text(boxes.first());
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    // Its own box: a server error later does not take it over.
    QVERIFY(boxes.first() != TnMessageBoxWidget::error_box());
    boxes.first()->findChild<QPushButton *>(QStringLiteral("confirm_btn"))->click();
    QTRY_VERIFY(open_boxes().isEmpty());
    store.cookies_table()->save_all({ QNetworkCookie("Session-Id", "d") });
    QCoreApplication::processEvents();
    QVERIFY(open_boxes().isEmpty());
}

QTEST_MAIN(TestTonalStoreFailure)
#include "tst_tonal_store_failure.moc"
