// Random play, pause, stop, device switches and volume changes from the GUI thread while the
// null devices' callbacks run flat out, with effects that are short, long, corrupt, missing and a
// FIFO without a writer, whose read never ends (a play of it leaves a decoder thread behind, and
// later plays of it fail while that one is held).
// Run under ThreadSanitizer as well: no crash, no effect left reported as playing, no race.
#include "AudioTestEnvironment.h"
#include "AudioTestFiles.h"
#include "PlayingLog.h"
#include "QAnchorSigBus.h"
#include "QEffectPlayer.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

using namespace audiotest;

class tst_audio_stress : public QObject {
    Q_OBJECT

    std::unique_ptr<AlsaNullDevices> m_alsa;
    QTemporaryDir m_dir;
    QStringList m_files;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void random_operations();
};

void tst_audio_stress::initTestCase()
{
    m_alsa = std::make_unique<AlsaNullDevices>(QVector<AlsaNullDevices::Pcm> { { "jb_null_b" } });
    QVERIFY(m_alsa->is_valid());
    QVERIFY(m_dir.isValid());
    use_store_in(m_dir.path());
    QAnchorSigBus::instance();
    QVERIFY(QEffectPlayer::instance()->devices().size() >= 2);

    const QString short_effect = m_dir.filePath(QStringLiteral("short.wav")); // under one buffer
    const QString long_effect = m_dir.filePath(QStringLiteral("long.mp3"));
    const QString resampled = m_dir.filePath(QStringLiteral("mono22k.mp3"));
    const QString corrupt = m_dir.filePath(QStringLiteral("corrupt.mp3"));
    QVERIFY(make_tone(short_effect, 440, 0.002));
    QVERIFY(make_tone(long_effect, 440, 20.0));
    QVERIFY(make_tone(resampled, 330, 3.0, 22050, 1));
    QVERIFY(make_corrupt_copy(long_effect, corrupt));
    const QString stalled = m_dir.filePath(QStringLiteral("stalled.mp3"));
    QCOMPARE(::mkfifo(QFile::encodeName(stalled).constData(), 0600), 0);
    m_files = QStringList { short_effect, long_effect, resampled, corrupt, stalled,
        m_dir.filePath(QStringLiteral("missing.mp3")) };
}

void tst_audio_stress::cleanupTestCase()
{
    run_exit_path();
}

void tst_audio_stress::random_operations()
{
    QEffectPlayer *player = QEffectPlayer::instance();
    const int device_count = player->devices().size();
    // A failing run is replayed by giving its seed back.
    bool seeded = false;
    const quint32 given = qEnvironmentVariable("KO_AUDIO_STRESS_SEED").toUInt(&seeded);
    const quint32 seed = seeded ? given : QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    PlayingLog log;
    QHash<QString, QString> file_of;

    // A stop drops the plays still queued before it; now and then the run waits until the device
    // has taken the last play, so that plays do start on a slow (sanitised) build too.
    QString last_play;
    const auto handled = [&log](const QString &md5) {
        return log.events().contains(PlayingLog::event(md5, true))
            || log.events().contains(PlayingLog::event(md5, false));
    };
    player->switch_device(0);
    for (int step = 0; step < 400; ++step) {
        const int op = random.bounded(100);
        if (op < 45) {
            const QString md5 = QStringLiteral("p%1").arg(step);
            file_of.insert(md5, m_files.at(random.bounded(m_files.size())));
            emit player->play(md5, file_of.value(md5));
            last_play = md5;
        } else if (op < 60) {
            player->pause();
        } else if (op < 72) {
            player->stop(false);
        } else if (op < 80) {
            player->switch_device(random.bounded(-1, device_count + 1));
            last_play.clear(); // a play queued to the device switched from is dropped unsaid
        } else if (op < 90) {
            player->set_volume(static_cast<float>(random.bounded(1.2)));
        } else if (op < 95 || last_play.isEmpty()) {
            QTest::qWait(random.bounded(5));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(handled(last_play), kotest::hang_guard_ms);
        }
        QCoreApplication::processEvents();
    }
    // Plays sent in the last steps may still wait in a device thread and must not start after the
    // final stop. Those queued to other devices are dropped there; a last request that fails at
    // once shows when the current device has handled everything sent before it.
    const QString last = QStringLiteral("last");
    file_of.insert(last, m_files.constLast());
    emit player->play(last, file_of.value(last));
    QVERIFY(log.wait_for(PlayingLog::event(last, false), 30000));
    player->stop(false);
    const auto all_quiet = [player] {
        const auto devices = player->devices();
        return std::all_of(devices.cbegin(), devices.cend(), [](const auto &device) {
            return device->state() != QDirectSoundDevice::Playing
                && device->state() != QDirectSoundDevice::Paused;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(all_quiet(), 30000);
    log.flush();

    for (const auto &device : player->devices()) {
        QVERIFY(device->state() != QDirectSoundDevice::Playing);
        QVERIFY(device->state() != QDirectSoundDevice::Paused);
    }
    // Some effects really started (a run where nothing ever plays proves nothing), every start
    // was followed by its end, and a missing file never played.
    QHash<QString, bool> playing;
    int starts = 0;
    for (const QString &event : log.events()) {
        const QString md5 = event.section(QLatin1Char(':'), 0, 0);
        const bool started = event.endsWith(QLatin1String(":true"));
        playing.insert(md5, started);
        if (started) {
            ++starts;
            QVERIFY2(!file_of.value(md5).endsWith(QLatin1String("missing.mp3")), qPrintable(md5));
        }
    }
    qInfo("%d plays started", starts);
    QVERIFY(starts > 0);
    for (auto it = playing.cbegin(); it != playing.cend(); ++it)
        QVERIFY2(!it.value(), qPrintable(it.key() + QStringLiteral(" started without an end")));
}

QTEST_GUILESS_MAIN(tst_audio_stress)
#include "tst_audio_stress.moc"
