// With no sound server and no ALSA device the player lists no device: a clicked effect is over at
// once instead of staying marked as playing, and the user is told why once, not on every click.
#include "AudioTestEnvironment.h"
#include "BoardTestSupport.h"
#include "PlayFailureBox.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectButton.h"
#include "QEffectPlayer.h"
#include "TestWaits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class tst_jb_no_device : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void play_without_device_is_over_and_told_once();
};

void tst_jb_no_device::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The suite's ALSA set-up, where the devices are those of the sound server, and a sound
    // server that does not answer: named where none runs, in folders of our own. (Not the
    // system's set-up, which names a sound card on a machine that has one.)
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    qputenv("PULSE_SERVER", "unix:" + QFile::encodeName(m_dir.filePath(QStringLiteral("none"))));
    audiotest::use_store_in(m_dir.path());

    QAnchorSigBus::instance();
    QVERIFY(QEffectPlayer::instance()->devices().isEmpty());
    QVERIFY(!QEffectPlayer::instance()->current_device());
    jb_tell_play_failures(QEffectPlayer::instance());
}

void tst_jb_no_device::cleanupTestCase()
{
    audiotest::run_exit_path();
}

void tst_jb_no_device::play_without_device_is_over_and_told_once()
{
    const QString md5 = boardtest::digest_of(QStringLiteral("clicked"));
    QEffectButton button(
        QStringLiteral("clicked"), false, m_dir.filePath(QStringLiteral("a.mp3")), md5, nullptr);
    connect(QAnchorSigBus::instance(), &QAnchorSigBus::playing_sig, &button,
        [&button, md5](const QString &played, bool playing) {
            if (played == md5)
                button.set_playing(playing);
        });
    button.set_playing(true); // a mark left from before must go too
    PlayingLog log;
    QPushButton *effect = boardtest::effect_btn(&button);
    QVERIFY(effect);

    effect->click();
    QVERIFY(log.wait_for(PlayingLog::event(md5, false)));
    QCOMPARE(log.events(), QStringList { PlayingLog::event(md5, false) });
    QVERIFY(!button.is_playing());
    const boardtest::Notice first = boardtest::take_notices();
    QCOMPARE(first.count, 1);
    QCOMPARE(first.title, QStringLiteral("出了点问题"));
    QVERIFY2(first.text.contains(QStringLiteral("声音输出设备")), qPrintable(first.text));

    // Later clicks end at once as well, without another box.
    log.clear();
    effect->click();
    effect->click();
    const QStringList both_over { PlayingLog::event(md5, false), PlayingLog::event(md5, false) };
    QTRY_COMPARE_WITH_TIMEOUT(log.events(), both_over, kotest::hang_guard_ms);
    QTest::qWait(kotest::in_process_negative_ms); // a late third event would show here
    QCOMPARE(log.events(), both_over);
    QVERIFY(!button.is_playing());
    QCOMPARE(boardtest::take_notices().count, 0);
}

QTEST_MAIN(tst_jb_no_device)
#include "tst_jb_no_device.moc"
