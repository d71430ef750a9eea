// The player bar offscreen, its store failing at the first save of a click on the volume slider
// and working again after it: the failure box waits until the click has ended, so the click
// moves the slider one step and no page-step repeat stores the slider's far end.
#include "AudioTestEnvironment.h"
#include "JbAppSetup.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "QAnchorSigBus.h"
#include "QControlWidget.h"
#include "QEffectPlayer.h"
#include "QWarningWidget.h"
#include "StoreFailureBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>

namespace {

// QAbstractSlider's page-step repeat while the button stays held: it starts this long after
// the press and steps again at each interval.
constexpr int repeat_start_ms = 500;
constexpr int repeat_interval_ms = 50;
// How long the user holds the button: a click, well before the repeat starts.
constexpr int click_hold_ms = 120;

QWarningWidget *open_box()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QWarningWidget *>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

QString stored_volume()
{
    return QString::fromStdString(KoLocalDb::instance()
                                      ->config_table()
                                      ->get_config(ko_config_key::player_volume)
                                      .to_string());
}

// A point on the groove `offset` pixels right of the handle, in the coordinates of the slider's
// window.
QPoint right_of_handle(QSlider *slider, int offset)
{
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.upsideDown = slider->invertedAppearance();
    option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QRect handle = slider->style()->subControlRect(
        QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    return slider->mapTo(slider->window(), QPoint(handle.right() + offset, handle.center().y()));
}

} // namespace

class tst_jb_failed_save_click : public QObject {
    Q_OBJECT

    audiotest::AlsaNullDevices m_devices;
    QTemporaryDir m_dir;

private slots:
    void initTestCase();
    void click_during_a_failed_save_moves_one_step();
};

void tst_jb_failed_save_click::initTestCase()
{
    QVERIFY(m_devices.is_valid());
    QVERIFY(m_dir.isValid());
    audiotest::use_store_in(m_dir.path());
    jb_setup_application(*qApp);
    QAnchorSigBus::instance();
    QEffectPlayer::instance();
    jb_tell_store_failure(*KoLocalDb::instance());
}

void tst_jb_failed_save_click::click_during_a_failed_save_moves_one_step()
{
    KoLocalDb::instance()->config_table()->set_config(
        ko_config_key::player_volume, KoConfigValue(40));
    QCOMPARE(stored_volume(), QStringLiteral("40"));

    QControlWidget bar;
    bar.resize(600, 80);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    auto *slider = bar.findChild<QSlider *>("volume_slider");
    QVERIFY(slider);
    QCOMPARE(slider->value(), 40);

    // The file goes bad under the program, and comes back as soon as a save has failed (a
    // flaky disk): the first save of the click fails, every later one would be kept.
    const QString path = m_dir.filePath(QStringLiteral("cache.db"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray good = file.readAll();
    QVERIFY(file.seek(0) && file.write(QByteArray(2048, 'j')) == 2048 && file.flush());
    int failures = 0;
    KoStoreConnection *store = KoLocalDb::instance()->connection();
    QVERIFY(store && store->writes());
    connect(store->writes(), &KoStoreWrites::write_failed, this, [&] {
        ++failures;
        QVERIFY(file.seek(0) && file.write(good) == good.size() && file.flush());
    });

    // Just right of the handle: a page step up, then, held on, the repeat. The events come as a
    // mouse gives them, through the window system, where a modal window blocks them.
    const QPoint at = right_of_handle(slider, 6);
    QTest::mousePress(bar.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::qWait(click_hold_ms);
    QVERIFY(!open_box());
    QTest::mouseRelease(bar.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    QTRY_VERIFY(open_box());
    QCOMPARE(failures, 1);
    // Long enough for a repeat that kept running to reach the far end.
    const int steps_to_end = (slider->maximum() - slider->minimum()) / slider->pageStep();
    QTest::qWait(repeat_start_ms + (steps_to_end + 1) * repeat_interval_ms - click_hold_ms);

    const int one_step = 40 + slider->pageStep();
    QCOMPARE(slider->value(), one_step);
    QCOMPARE(QEffectPlayer::instance()->volume(), static_cast<float>(one_step / 100.0));
    // The save that failed is not made later by a repeat: the user's setting stays.
    QCOMPARE(stored_volume(), QStringLiteral("40"));
    open_box()->close();
}

QTEST_MAIN(tst_jb_failed_save_click)
#include "tst_jb_failed_save_click.moc"
