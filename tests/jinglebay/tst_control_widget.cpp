// The player bar offscreen, on fast null audio devices, with the store in a temporary folder and
// hotkeys grabbed by the test backend: what it restores from the settings, what it stores, and
// the shortcut dialog opened by a right press on its buttons.
#include "AudioTestEnvironment.h"
#include "FakeHotkeyBackend.h"
#include "JbAppSetup.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoLocalDb.h"
#include "QAnchorSigBus.h"
#include "QControlWidget.h"
#include "QEffectPlayer.h"
#include "QShortCutSetting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using ko::platform::FakeHotkeyBackend;
using Shortcut = FakeHotkeyBackend::Shortcut;

namespace {

// The tool tip a play or stop button carries while it has no grabbed shortcut pair; the rows that
// expect no pair compare against it.
const QString no_shortcut_tip = QStringLiteral("右键设置快捷键");

// Every helper below reads and writes through this table, so initTestCase points the store at the
// temporary folder before any test touches it.
KoCommonConfigTable *settings()
{
    return KoLocalDb::instance()->config_table();
}

// A key the code must not write is expected as this text, as with player_volume in the "nothing
// stored" row.
const QString absent = QStringLiteral("(absent)");

// The stored text of a key, or `absent`.
QString stored(const char *key)
{
    // Checked first, so that a missing key reads as `absent` instead of going through get_config.
    if (!settings()->has_config(key))
        return absent;
    return QString::fromStdString(settings()->get_config(key).to_string());
}

// Seed values such as "65" are stored as text values; the bar reads them back when it is built.
void store(const char *key, const QString &value)
{
    settings()->set_config(key, KoConfigValue(value.toStdString()));
}

using Settings = QMap<QString, QString>;

// Only a visible dialog counts, so a dialog that confirm or cancel has hidden but not yet deleted
// is not found again; the first visible one is returned, or nullptr if there is none.
QShortCutSetting *open_dialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QShortCutSetting *>(widget);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

} // namespace

class tst_control_widget : public QObject {
    Q_OBJECT

    audiotest::AlsaNullDevices m_devices { { { QStringLiteral("jb_one") },
        { QStringLiteral("jb_two") } } };
    // Holds the store for the whole run; QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Held by pointer so that the scope is made in initTestCase, after the application is set up.
    std::unique_ptr<FakeHotkeyBackend::Scope> m_hotkeys;
    // Names in the player's own order, so indexOf gives the index that switch_device takes.
    QStringList m_device_names;

    // Valid only once initTestCase has made the scope.
    FakeHotkeyBackend &hotkeys() { return m_hotkeys->backend(); }
    // A fresh store holding exactly these settings, and the player back at volume 1 on a device
    // no row expects, so that what the bar restores shows.
    void reset(const Settings &seed);
    // The bar lives as long as the returned pointer, so each test's bar, and with it its hotkeys,
    // goes when the test returns.
    std::unique_ptr<QControlWidget> make_bar();

private slots:
    void initTestCase();
    void cleanup();
    void restores_settings_data();
    void restores_settings();
    void switch_sets_and_clears_pairs();
    void changes_are_stored();
    void right_press_sets_a_button_shortcut_data();
    void right_press_sets_a_button_shortcut();
    void other_presses_open_nothing();
    void play_button_follows_the_player();
    void hotkeys_click_the_buttons();
    void style_sheet_paints_the_bar();
};

void tst_control_widget::initTestCase()
{
    QVERIFY(m_devices.is_valid());
    QVERIFY(m_dir.isValid());
    // Pointed at the temporary folder before the application is set up, so that what the bar reads
    // and writes never reaches a real store.
    audiotest::use_store_in(m_dir.path());
    jb_setup_application(*qApp);
    m_hotkeys = std::make_unique<FakeHotkeyBackend::Scope>();
    QAnchorSigBus::instance();
    for (const auto &device : QEffectPlayer::instance()->devices())
        m_device_names << device->name();
    // reset parks the player on jb_one, which no row expects, while the rows expect the first
    // listed device or jb_two; the message lists the names found if too few show up.
    QVERIFY2(m_device_names.size() >= 3, qPrintable(m_device_names.join(", ")));
    QVERIFY(m_device_names.contains("jb_two"));
}

// A dialog left open by a failed test would otherwise be found by open_dialog in the next test.
void tst_control_widget::cleanup()
{
    if (QShortCutSetting *dialog = open_dialog())
        delete dialog;
}

void tst_control_widget::reset(const Settings &seed)
{
    // The player stores the device it switches to: switch before the store is emptied.
    QEffectPlayer *player = QEffectPlayer::instance();
    // At 1.0 the rows that expect 1.0 hold whether or not the bar sets the volume; only the 37 row
    // shows that it does.
    player->set_volume(1.0f);
    player->switch_device(m_device_names.indexOf("jb_one"));
    settings()->delete_all();
    for (auto it = seed.cbegin(); it != seed.cend(); ++it)
        store(it.key().toUtf8().constData(), it.value());
    // Only grabs made by the next bar are left in the journal that restores_settings compares.
    hotkeys().clearJournal();
}

std::unique_ptr<QControlWidget> tst_control_widget::make_bar()
{
    auto bar = std::make_unique<QControlWidget>();
    bar->show();
    return bar;
}

void tst_control_widget::restores_settings_data()
{
    QTest::addColumn<Settings>("seed");
    QTest::addColumn<int>("slider");
    QTest::addColumn<double>("volume");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("device");
    QTest::addColumn<Settings>("written");
    QTest::addColumn<QStringList>("grabs");
    QTest::addColumn<QStringList>("tips");

    // Seeded as in the "pairs stored" row: play 2+65 shows as Ctrl+A and stop 4+116 as Shift+F5.
    const Settings pairs { { "player_play_shortcut_mod", "2" },
        { "player_play_shortcut_key", "65" }, { "player_stop_shortcut_mod", "4" },
        { "player_stop_shortcut_key", "116" } };
    // Keys in `more` replace those in the copy of `base`, as shortcut_enable "0" does in "switch
    // off".
    auto with = [](Settings base, const Settings &more) {
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            base.insert(it.key(), it.value());
        return base;
    };
    const QString first = m_device_names.first();

    // With an empty store the bar writes shortcut_enable "1" and the first device, but leaves
    // player_volume unwritten.
    QTest::newRow("nothing stored")
        << Settings {} << 100 << 1.0 << true << first
        << Settings { { "shortcut_enable", "1" }, { "current_device_enable", first },
               { "player_volume", absent } }
        << QStringList {} << QStringList { no_shortcut_tip, no_shortcut_tip };
    QTest::newRow("pairs stored") << pairs << 100 << 1.0 << true << first
                                  << with(pairs, { { "shortcut_enable", "1" } })
                                  << QStringList { "grab 2+65", "grab 4+116" }
                                  << QStringList { "Ctrl+A", "Shift+F5" };
    // With the switch off nothing is grabbed and both tool tips are empty, though the pairs stay
    // stored.
    QTest::newRow("switch off")
        << with(pairs, { { "shortcut_enable", "0" }, { "current_device_enable", "jb_two" } }) << 100
        << 1.0 << false << "jb_two"
        << with(pairs, { { "shortcut_enable", "0" }, { "current_device_enable", "jb_two" } })
        << QStringList {} << QStringList { QString(), QString() };
    // The stored number is the slider value and the volume is its hundredth: 37 gives 0.37.
    QTest::newRow("volume 37") << Settings { { "player_volume", "37" } } << 37 << 0.37 << true
                               << first << Settings { { "player_volume", "37" } } << QStringList {}
                               << QStringList { no_shortcut_tip, no_shortcut_tip };
    // 250 is ignored: the slider stays at 100 and the volume at 1.0; `written` is empty, so no key
    // is checked.
    QTest::newRow("volume out of range")
        << Settings { { "player_volume", "250" } } << 100 << 1.0 << true << first << Settings {}
        << QStringList {} << QStringList { no_shortcut_tip, no_shortcut_tip };
    QTest::newRow("device that exists")
        << Settings { { "current_device_enable", "jb_two" } } << 100 << 1.0 << true << "jb_two"
        << Settings { { "current_device_enable", "jb_two" } } << QStringList {}
        << QStringList { no_shortcut_tip, no_shortcut_tip };
    // Names match case for case: "JB_TWO" finds nothing, so the bar falls back to the first device
    // and stores its name.
    QTest::newRow("device named in another case")
        << Settings { { "current_device_enable", "JB_TWO" } } << 100 << 1.0 << true << first
        << Settings { { "current_device_enable", first } } << QStringList {}
        << QStringList { no_shortcut_tip, no_shortcut_tip };
    QTest::newRow("device that is gone")
        << Settings { { "current_device_enable", "unplugged" } } << 100 << 1.0 << true << first
        << Settings { { "current_device_enable", first } } << QStringList {}
        << QStringList { no_shortcut_tip, no_shortcut_tip };
}

void tst_control_widget::restores_settings()
{
    QFETCH(Settings, seed);
    QFETCH(int, slider);
    QFETCH(double, volume);
    QFETCH(bool, checked);
    QFETCH(QString, device);
    QFETCH(Settings, written);
    QFETCH(QStringList, grabs);
    QFETCH(QStringList, tips);

    reset(seed);
    const auto bar = make_bar();
    auto *pause_btn = bar->findChild<QPushButton *>("pause_btn");
    auto *stop_btn = bar->findChild<QPushButton *>("stop_btn");
    QVERIFY(pause_btn && stop_btn);

    QCOMPARE(bar->findChild<QSlider *>("volume_slider")->value(), slider);
    // The double from the row is cast to float, because 0.37 as a double does not equal 0.37f.
    QCOMPARE(QEffectPlayer::instance()->volume(), static_cast<float>(volume));
    QCOMPARE(bar->findChild<QCheckBox *>("shortcut_check_btn")->isChecked(), checked);
    QCOMPARE(bar->findChild<QComboBox *>("device_combo")->currentText(), device);
    QCOMPARE(QEffectPlayer::instance()->current_device()->name(), device);
    // Only keys named in `written` are checked; any other key may hold anything.
    for (auto it = written.cbegin(); it != written.cend(); ++it)
        QCOMPARE(stored(it.key().toUtf8().constData()), it.value());
    QStringList journal = hotkeys().journal();
    // Sorted, so the order in which the bar grabs its two pairs does not matter.
    journal.sort();
    QCOMPARE(journal, grabs);
    // tips[0] belongs to the pause button and tips[1] to the stop button.
    QCOMPARE(pause_btn->toolTip(), tips[0]);
    QCOMPARE(stop_btn->toolTip(), tips[1]);
}

void tst_control_widget::switch_sets_and_clears_pairs()
{
    reset({ { "player_play_shortcut_mod", "2" }, { "player_play_shortcut_key", "65" },
        { "player_stop_shortcut_mod", "7" }, { "player_stop_shortcut_key", "112" } });
    const auto bar = make_bar();
    auto *check = bar->findChild<QCheckBox *>("shortcut_check_btn");
    auto *pause_btn = bar->findChild<QPushButton *>("pause_btn");
    // Made after make_bar, so whatever the bar emits while restoring is not counted; only the two
    // toggles below are.
    QSignalSpy switched(QAnchorSigBus::instance(), SIGNAL(shortcut_enable_sig(bool)));
    QVERIFY(hotkeys().isGrabbed(Shortcut(65, 2)));
    QVERIFY(hotkeys().isGrabbed(Shortcut(112, 7)));

    check->setChecked(false);
    QCOMPARE(stored(ko_config_key::shortcut_enable), QStringLiteral("0"));
    // Switching off releases every grab.
    QCOMPARE(hotkeys().grabbedCount(), 0);
    QCOMPARE(pause_btn->toolTip(), no_shortcut_tip);
    // The pairs stay stored while the switch is off.
    QCOMPARE(stored(ko_config_key::player_play_shortcut_key), QStringLiteral("65"));

    check->setChecked(true);
    QCOMPARE(stored(ko_config_key::shortcut_enable), QStringLiteral("1"));
    QVERIFY(hotkeys().isGrabbed(Shortcut(65, 2)));
    QVERIFY(hotkeys().isGrabbed(Shortcut(112, 7)));
    QCOMPARE(pause_btn->toolTip(), QStringLiteral("Ctrl+A"));
    // One emission per toggle: false, then true.
    QCOMPARE(switched.size(), 2);
    QCOMPARE(switched[0][0].toBool(), false);
    QCOMPARE(switched[1][0].toBool(), true);
}

// Same mapping as the restore rows: slider 37 stores "37" and sets the volume to 0.37.
void tst_control_widget::changes_are_stored()
{
    reset({});
    const auto bar = make_bar();
    bar->findChild<QSlider *>("volume_slider")->setValue(37);
    QCOMPARE(stored(ko_config_key::player_volume), QStringLiteral("37"));
    QCOMPARE(QEffectPlayer::instance()->volume(), 0.37f);

    // Picking a name moves the player to that device and stores the name.
    bar->findChild<QComboBox *>("device_combo")->setCurrentText("jb_two");
    QCOMPARE(QEffectPlayer::instance()->current_device()->name(), QStringLiteral("jb_two"));
    QCOMPARE(stored(ko_config_key::current_device_enable), QStringLiteral("jb_two"));
}

// The label shows the pressed button's current pair (4+116 as Shift+F5, 7+113 as
// Ctrl+Shift+Alt+F2); after Ctrl+A is confirmed, that button's pair becomes 2+65.
void tst_control_widget::right_press_sets_a_button_shortcut_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<Settings>("after");
    // The other button's pair must stay as it was.
    QTest::newRow("play/pause") << "pause_btn" << QStringLiteral("当前快捷键:Shift+F5")
                                << Settings { { "player_play_shortcut_mod", "2" },
                                       { "player_play_shortcut_key", "65" },
                                       { "player_stop_shortcut_mod", "7" },
                                       { "player_stop_shortcut_key", "113" } };
    QTest::newRow("stop") << "stop_btn" << QStringLiteral("当前快捷键:Ctrl+Shift+Alt+F2")
                          << Settings { { "player_play_shortcut_mod", "4" },
                                 { "player_play_shortcut_key", "116" },
                                 { "player_stop_shortcut_mod", "2" },
                                 { "player_stop_shortcut_key", "65" } };
}

void tst_control_widget::right_press_sets_a_button_shortcut()
{
    QFETCH(QString, button);
    QFETCH(QString, shown);
    QFETCH(Settings, after);

    reset({ { "player_play_shortcut_mod", "4" }, { "player_play_shortcut_key", "116" },
        { "player_stop_shortcut_mod", "7" }, { "player_stop_shortcut_key", "113" } });
    const auto bar = make_bar();
    auto *pressed = bar->findChild<QPushButton *>(button);
    QVERIFY(pressed);
    // The button ignores the right press; the bar gets it.
    QTest::mousePress(pressed, Qt::RightButton);
    QShortCutSetting *dialog = open_dialog();
    QVERIFY(dialog);
    QCOMPARE(dialog->findChild<QLabel *>("current_shortcut")->text(), shown);
    // Tracks the dialog, so the deletion after it is hidden can be seen without touching a
    // dangling pointer.
    QPointer<QShortCutSetting> alive(dialog);

    // The key press is what records the new pair; confirm only stores it.
    QTest::keyClick(dialog, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(dialog->findChild<QPushButton *>("confirm_btn"), Qt::LeftButton);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QCOMPARE(stored(it.key().toUtf8().constData()), it.value());
    QCOMPARE(pressed->toolTip(), QStringLiteral("Ctrl+A"));
    QVERIFY(hotkeys().isGrabbed(Shortcut(65, 2)));
    // Hidden at once on confirm, while deletion may come later.
    QVERIFY(!dialog->isVisible());
    // QTRY_VERIFY runs the event loop, so a deferred deletion is waited for.
    QTRY_VERIFY(alive.isNull());
}

void tst_control_widget::other_presses_open_nothing()
{
    reset({});
    const auto bar = make_bar();
    auto *pause_btn = bar->findChild<QPushButton *>("pause_btn");
    const QPoint on_pause = pause_btn->geometry().center();
    // A left press at the button's spot, a right press near the top-right corner and a right press
    // on the slider must each open nothing.
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, on_pause);
    QTest::mousePress(bar.get(), Qt::RightButton, {}, QPoint(bar->width() - 2, 2));
    QTest::mousePress(bar.get(), Qt::RightButton, {},
        bar->findChild<QSlider *>("volume_slider")->geometry().center());
    QCOMPARE(open_dialog(), nullptr);
    // Cancelling keeps the pair.
    QTest::mousePress(bar.get(), Qt::RightButton, {}, on_pause);
    QShortCutSetting *dialog = open_dialog();
    QVERIFY(dialog);
    // A new pair typed into the dialog, then thrown away by cancel: nothing is stored and the tip
    // stays unchanged.
    QTest::keyClick(dialog, Qt::Key_B, Qt::ControlModifier);
    QTest::mouseClick(dialog->findChild<QPushButton *>("cancel_btn"), Qt::LeftButton);
    QCOMPARE(stored(ko_config_key::player_play_shortcut_key), absent);
    QCOMPARE(pause_btn->toolTip(), no_shortcut_tip);
}

void tst_control_widget::play_button_follows_the_player()
{
    reset({});
    const auto bar = make_bar();
    auto *pause_btn = bar->findChild<QPushButton *>("pause_btn");
    QVERIFY(pause_btn->isCheckable());
    // The button follows every playing_sig whatever effect it names ("any", "other").
    emit QAnchorSigBus::instance()->playing_sig("any", true);
    QVERIFY(pause_btn->isChecked());
    emit QAnchorSigBus::instance()->playing_sig("other", false);
    QVERIFY(!pause_btn->isChecked());
}

// The player answers a click while nothing plays with "stopped", which unchecks the button again.
void tst_control_widget::hotkeys_click_the_buttons()
{
    // Play is 2+80 and stop 2+83, so each press below must click exactly one button.
    reset({ { "player_play_shortcut_mod", "2" }, { "player_play_shortcut_key", "80" },
        { "player_stop_shortcut_mod", "2" }, { "player_stop_shortcut_key", "83" } });
    auto bar = make_bar();
    QSignalSpy play_clicks(bar->findChild<QPushButton *>("pause_btn"), SIGNAL(clicked()));
    QSignalSpy stop_clicks(bar->findChild<QPushButton *>("stop_btn"), SIGNAL(clicked()));
    // The backend's press must report success and turn into exactly one clicked() of the matching
    // button.
    QVERIFY(hotkeys().press(Shortcut(80, 2)));
    QCOMPARE(play_clicks.size(), 1);
    QCOMPARE(stop_clicks.size(), 0);
    QVERIFY(hotkeys().press(Shortcut(83, 2)));
    QCOMPARE(stop_clicks.size(), 1);
    // The bar takes its hotkeys with it.
    bar.reset();
    QCOMPARE(hotkeys().grabbedCount(), 0);
}

// Inside a parent, so that only the bar's own painting shows in the grab.
void tst_control_widget::style_sheet_paints_the_bar()
{
    reset({});
    QWidget parent;
    auto *bar = new QControlWidget(&parent);
    // Parent and bar share one size, so the grab covers the bar as laid out at 466 by 100.
    parent.resize(466, 100);
    bar->resize(466, 100);
    parent.show();
    // Waits until the window is shown, so that the style sheet and layout are applied before the
    // grab.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    const QImage image = bar->grab().toImage();
    // The left margin below the buttons holds nothing but the background.
    QCOMPARE(image.pixelColor(20, 50), QColor("#2F455E"));
    QCOMPARE(bar->findChild<QPushButton *>("pause_btn")->size(), QSize(32, 32));
    QCOMPARE(bar->findChild<QPushButton *>("stop_btn")->size(), QSize(32, 32));
    QCOMPARE(bar->findChild<QComboBox *>("device_combo")->size(), QSize(174, 32));
}

// QTEST_MAIN builds the QApplication that the widgets need and runs the private slots in the order
// they are declared.
QTEST_MAIN(tst_control_widget)
#include "tst_control_widget.moc"
