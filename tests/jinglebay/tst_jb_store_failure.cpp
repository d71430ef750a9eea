// Jinglebay tells the user once, in its failure box, when its store cannot be used, and where
// the file lies; a store that works says nothing.
#include "KoCommonAudioTable.h"
#include "KoCommonConfigTable.h"
#include "KoLocalDb.h"
#include "QWarningWidget.h"
#include "StoreFailureBox.h"
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QList<QWarningWidget *> open_boxes()
{
    QList<QWarningWidget *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QWarningWidget *>(widget); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}
} // namespace

class TestJbStoreFailure : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void told_once_with_the_path_data();
    void told_once_with_the_path();
};

void TestJbStoreFailure::cleanup()
{
    for (QWarningWidget *box : open_boxes())
        box->close();
    QTRY_VERIFY(open_boxes().isEmpty());
}

void TestJbStoreFailure::told_once_with_the_path_data()
{
    add_store_damage_rows();
}

void TestJbStoreFailure::told_once_with_the_path()
{
    QFETCH(QString, damage);
    QFETCH(bool, told);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cache.db"));
    QVERIFY(damage_store(path, damage, false, QByteArray(2048, 'j')));

    StdoutCapture output;
    auto store = open_store_at(path);
    jb_tell_store_failure(*store);
    QVERIFY(damage_store(path, damage, true, QByteArray(2048, 'j')));
    // The user goes on: the volume, two favourites.
    store->config_table()->set_config("player_volume", KoConfigValue(40));
    store->common_audio_table()->add_common("0123456789abcdef0123456789abcdef");
    store->common_audio_table()->add_common("fedcba9876543210fedcba9876543210");
    QCoreApplication::processEvents();

    const QList<QWarningWidget *> boxes = open_boxes();
    QCOMPARE(boxes.size(), told ? 1 : 0);
    if (!told)
        return;
    // Nothing is shown as kept.
    QVERIFY(store->common_audio_table()->load_all().isEmpty());
    const QString text = boxes.first()->msg_label()->text();
    QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
    QVERIFY(!boxes.first()->msg_title()->text().isEmpty());
    // The user closes it; it does not come back.
    QVERIFY(boxes.first()->confirm_btn()->isVisible());
    boxes.first()->confirm_btn()->click();
    QTRY_VERIFY(open_boxes().isEmpty());
    store->config_table()->set_config("player_volume", KoConfigValue(41));
    QCoreApplication::processEvents();
    QVERIFY(open_boxes().isEmpty());
}

QTEST_MAIN(TestJbStoreFailure)
#include "tst_jb_store_failure.moc"
