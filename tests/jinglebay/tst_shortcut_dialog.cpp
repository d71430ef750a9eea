// The shortcut dialog offscreen: its form and first texts, capture from Qt key events, confirm and
// cancel, and its look under the program's style sheet.
#include "GlobalHotkey.h"
#include "JbAppSetup.h"
#include "QShortCutSetting.h"

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

// Each test builds its own dialog, finds its parts by object name and drives it with key events
// sent straight to it. Dialogs on the stack have WA_DeleteOnClose cleared so that closing never
// deletes them. Dialogs on the heap are held in a QPointer, which turns null once closing has
// deleted them.
class tst_shortcut_dialog : public QObject {
    Q_OBJECT

    static QString label(QShortCutSetting *dialog, const char *name)
    {
        auto *found = dialog->findChild<QLabel *>(QLatin1String(name));
        // A missing label gives a placeholder naming it, so the compare fails with a readable text
        // instead of dereferencing null.
        return found ? found->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }
    // A key press with the modifiers held before it, as the window system reports it; Qt's key
    // event then adds a modifier key's own modifier (Ctrl alone arrives with Ctrl).
    static void press(QWidget *widget, int qt_key, Qt::KeyboardModifiers modifiers = {})
    {
        // sendEvent delivers the event synchronously, so the dialog's capture can be checked as
        // soon as press returns, with no event loop turn.
        QKeyEvent event(QEvent::KeyPress, qt_key, modifiers);
        QApplication::sendEvent(widget, &event);
    }
    static QPushButton *button(QShortCutSetting *dialog, const char *name)
    {
        // Callers use the result without a null check, so these names must match the dialog's
        // object names exactly.
        return dialog->findChild<QPushButton *>(QLatin1String(name));
    }

private slots:
    void initTestCase();
    void form();
    void current_shortcut_data();
    void current_shortcut();
    void capture_data();
    void capture();
    void last_press_counts();
    void presses_after_confirm_are_ignored();
    void confirm_without_press_reports_no_shortcut();
    void cancel_emits_nothing_and_deletes();
    void painted_by_the_style_sheet();
    void no_system_keys_offscreen();
};

void tst_shortcut_dialog::initTestCase()
{
    // Runs once before every test, so each dialog is built under the program's own setup,
    // including the style sheet that painted_by_the_style_sheet samples.
    jb_setup_application(*qApp);
}

void tst_shortcut_dialog::form()
{
    QShortCutSetting dialog(0, 0);
    // The dialog marks itself for deletion on close. The test checks this first, then clears it so
    // that a close cannot delete this stack object.
    QVERIFY(dialog.testAttribute(Qt::WA_DeleteOnClose));
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("QShortCutSetting"));
    QCOMPARE(label(&dialog, "label"), QStringLiteral("快捷键设置"));
    QCOMPARE(label(&dialog, "input_shortcut"), QStringLiteral("请按键盘按钮设置快捷键"));
    QCOMPARE(button(&dialog, "confirm_btn")->text(), QStringLiteral("确 定"));
    QCOMPARE(button(&dialog, "cancel_btn")->text(), QStringLiteral("取 消"));
    QCOMPARE(button(&dialog, "confirm_btn")->minimumSize(), QSize(94, 32));
    QCOMPARE(button(&dialog, "confirm_btn")->maximumSize(), QSize(94, 32));
    auto *global = dialog.findChild<QCheckBox *>(QStringLiteral("g_shortcut"));
    QVERIFY(global);
    QCOMPARE(global->text(), QStringLiteral("全局"));
    QVERIFY(global->isHidden());

    QVERIFY(dialog.windowFlags().testFlag(Qt::Dialog));
    QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(!dialog.is_confirmed());
    // The tag stays 0 until set_tag is called; presses_after_confirm_are_ignored shows that it
    // survives a confirm.
    QCOMPARE(dialog.tag(), 0);
    // No child takes the focus: every press reaches the dialog.
    for (QWidget *child : dialog.findChildren<QWidget *>())
        QCOMPARE(child->focusPolicy(), Qt::NoFocus);
}

void tst_shortcut_dialog::current_shortcut_data()
{
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    // The pair is (modifier mask, key code), and (0, 0) means none. Here Ctrl is 2 and Shift is 4,
    // so mask 4 with key 0 shows Shift alone.
    QTest::newRow("none") << 0 << 0 << QStringLiteral("还未设置快捷键");
    QTest::newRow("Ctrl+A") << 2 << 65 << QStringLiteral("当前快捷键:Ctrl+A");
    QTest::newRow("modifier alone") << 4 << 0 << QStringLiteral("当前快捷键:Shift");
    QTest::newRow("key alone") << 0 << 116 << QStringLiteral("当前快捷键:F5");
}

void tst_shortcut_dialog::current_shortcut()
{
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QString, text);
    // The constructor's pair only fills the current_shortcut label; the captured pair starts
    // empty.
    QShortCutSetting dialog(modifier, key);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(label(&dialog, "current_shortcut"), text);
    // The pair given is only shown: confirming at once reports none.
    QCOMPARE(dialog.modifier(), 0);
    QCOMPARE(dialog.key(), 0);
}

void tst_shortcut_dialog::capture_data()
{
    QTest::addColumn<int>("qt_key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");

    // The rows below build the mask from Ctrl 2, Shift 4 and Alt 1. For example, Ctrl+Shift+Alt+F1
    // gives 2+4+1 = 7 with key 112.
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << 2 << 65 << "Ctrl+A";
    QTest::newRow("Shift+F5") << int(Qt::Key_F5) << shift << 4 << 116 << "Shift+F5";
    QTest::newRow("Ctrl+Shift+Alt+F1")
        << int(Qt::Key_F1) << (ctrl | shift | alt) << 7 << 112 << "Ctrl+Shift+Alt+F1";
    // Qt reports the shifted symbol, but the dialog stores the key underneath: Key_Exclam with
    // Shift gives key 49, shown as "Shift+1".
    QTest::newRow("Shift+1 arrives as !") << int(Qt::Key_Exclam) << shift << 4 << 49 << "Shift+1";
    QTest::newRow("Ctrl alone") << int(Qt::Key_Control) << Qt::KeyboardModifiers() << 2 << 17
                                << "Ctrl";
    QTest::newRow("Shift alone") << int(Qt::Key_Shift) << Qt::KeyboardModifiers() << 4 << 16
                                 << "Shift";
    // A modifier key pressed while that modifier is already held (the other Ctrl, a repeat), or
    // with Meta, which leaves no mask: never captured bare.
    QTest::newRow("Ctrl with Ctrl held") << int(Qt::Key_Control) << ctrl << 2 << 17 << "Ctrl";
    QTest::newRow("Alt with Ctrl, Shift and Alt held")
        << int(Qt::Key_Alt) << (ctrl | shift | alt) << 7 << 18 << "Ctrl+Shift+Alt";
    QTest::newRow("Alt with Meta held")
        << int(Qt::Key_Alt) << Qt::KeyboardModifiers(Qt::MetaModifier) << 1 << 18 << "Alt";
    // A keypad key keeps no modifiers: Ctrl with keypad plus gives mask 0, key 107 and "num +".
    QTest::newRow("Ctrl with keypad plus")
        << int(Qt::Key_Plus) << (ctrl | Qt::KeypadModifier) << 0 << 107 << "num +";
    QTest::newRow("keypad 5") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 0
                              << 101 << "num 5";
    QTest::newRow("Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << 0 << 27 << "Esc";
    QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << 0 << 13
                           << QStringLiteral("回车");
    // Meta in the modifiers leaves mask 0, so only key 65 is kept and shown as "A".
    QTest::newRow("Meta spoils the mask")
        << int(Qt::Key_A) << (ctrl | Qt::MetaModifier) << 0 << 65 << "A";
    QTest::newRow("Shift+; arrives as :") << int(Qt::Key_Colon) << shift << 4 << 186 << "Shift+;";
    // Refused, never a pair with key 0 that would show as "Ctrl" and never fire.
    QTest::newRow("key without code")
        << int(Qt::Key_LaunchMail) << ctrl << 0 << 0 << QStringLiteral("请按键盘按钮设置快捷键");
}

void tst_shortcut_dialog::capture()
{
    QFETCH(int, qt_key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QString, text);

    // The dialog is on the heap because closing it deletes it; the QPointer guards the calls made
    // after that.
    QPointer<QShortCutSetting> dialog = new QShortCutSetting(0, 0);
    dialog->show();
    // Escape and Enter neither close nor confirm: the dialog stays, capturing.
    QSignalSpy confirmed(dialog.data(), &QShortCutSetting::confirm_sig);
    press(dialog, qt_key, modifiers);
    QCOMPARE(dialog->modifier(), modifier);
    QCOMPARE(dialog->key(), key);
    QCOMPARE(label(dialog, "input_shortcut"), text);
    // The Escape and Return rows depend on this check: those keys are captured like any other,
    // with no close and no confirm.
    QVERIFY(dialog->isVisible());
    QCOMPARE(confirmed.count(), 0);
    QVERIFY(!dialog->is_confirmed());
    dialog->close();
}

void tst_shortcut_dialog::last_press_counts()
{
    QShortCutSetting dialog(0, 0);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    // Ctrl alone is captured as mask 2 with key 17, then replaced by the next press rather than
    // combined with it.
    press(&dialog, Qt::Key_Control);
    QCOMPARE(label(&dialog, "input_shortcut"), QStringLiteral("Ctrl"));
    press(&dialog, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(label(&dialog, "input_shortcut"), QStringLiteral("Ctrl+A"));
    // A release leaves the capture as it is; only presses change it.
    QTest::keyRelease(&dialog, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(dialog.modifier(), 2);
    QCOMPARE(dialog.key(), 65);
    // A key without code is refused: the capture goes back to none rather than leaving the last
    // one, and the dialog asks for a key again.
    press(&dialog, Qt::Key_LaunchMail, Qt::ControlModifier);
    // A key with no code clears the capture to 0 and 0, as the capture_data row "key without code"
    // also expects.
    QCOMPARE(dialog.modifier(), 0);
    QCOMPARE(dialog.key(), 0);
    QCOMPARE(label(&dialog, "input_shortcut"), QStringLiteral("请按键盘按钮设置快捷键"));
}

void tst_shortcut_dialog::presses_after_confirm_are_ignored()
{
    QPointer<QShortCutSetting> dialog = new QShortCutSetting(0, 0);
    dialog->set_tag(7);
    dialog->show();
    QSignalSpy confirmed(dialog.data(), &QShortCutSetting::confirm_sig);
    press(dialog, Qt::Key_F5, Qt::ShiftModifier);
    // A left click on the confirm button emits confirm_sig once and sets is_confirmed.
    QTest::mouseClick(button(dialog, "confirm_btn"), Qt::LeftButton);
    QCOMPARE(confirmed.count(), 1);
    QVERIFY(dialog->is_confirmed());
    // After confirming, presses are ignored: the values stay 4 and 116 from Shift+F5.
    press(dialog, Qt::Key_B, Qt::ControlModifier);
    QCOMPARE(dialog->modifier(), 4);
    QCOMPARE(dialog->key(), 116);
    QCOMPARE(label(dialog, "input_shortcut"), QStringLiteral("Shift+F5"));
    QCOMPARE(dialog->tag(), 7);
    // Open until the opener closes it.
    QVERIFY(dialog->isVisible());
    dialog->close();
    // WA_DeleteOnClose deletes through deleteLater, so the QPointer only turns null after events
    // have been processed, hence the QTRY.
    QTRY_VERIFY(!dialog);
}

void tst_shortcut_dialog::confirm_without_press_reports_no_shortcut()
{
    // Ctrl+A is given to the constructor but never pressed, so confirming reports the empty pair 0
    // and 0.
    QShortCutSetting dialog(2, 65);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy confirmed(&dialog, &QShortCutSetting::confirm_sig);
    QTest::mouseClick(button(&dialog, "confirm_btn"), Qt::LeftButton);
    QCOMPARE(confirmed.count(), 1);
    QVERIFY(dialog.is_confirmed());
    QCOMPARE(dialog.modifier(), 0);
    QCOMPARE(dialog.key(), 0);
}

void tst_shortcut_dialog::cancel_emits_nothing_and_deletes()
{
    QPointer<QShortCutSetting> dialog = new QShortCutSetting(2, 65);
    dialog->show();
    QSignalSpy confirmed(dialog.data(), &QShortCutSetting::confirm_sig);
    // A press is captured first, to show that cancelling drops it: the dialog is deleted and
    // confirm_sig never fires.
    press(dialog, Qt::Key_A, Qt::ControlModifier);
    QTest::mouseClick(button(dialog, "cancel_btn"), Qt::LeftButton);
    QTRY_VERIFY(!dialog);
    QCOMPARE(confirmed.count(), 0);
}

void tst_shortcut_dialog::painted_by_the_style_sheet()
{
    QShortCutSetting dialog(0, 0);
    dialog.setAttribute(Qt::WA_DeleteOnClose, false);
    dialog.show();
    // Grabbing after the window is exposed ensures the style sheet has been applied when the
    // pixels are read.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QImage image = dialog.grab().toImage();
    // Pixels 2 in from the top-left and bottom-right corners must both have the style sheet's
    // background, so the whole frameless window is painted.
    QCOMPARE(image.pixelColor(2, 2), QColor(QStringLiteral("#2F455E")));
    QCOMPARE(
        image.pixelColor(image.width() - 3, image.height() - 3), QColor(QStringLiteral("#2F455E")));
}

void tst_shortcut_dialog::no_system_keys_offscreen()
{
    // Offscreen there are no system-wide keys: registering fails quietly.
    ko::platform::GlobalHotkey hotkey;
    // NativeShortcut takes the key first, then the mask: 65 with 2 is Ctrl+A in the dialog's
    // terms. Registering fails, but the shortcut is still kept.
    QVERIFY(!hotkey.setNativeShortcut({ 65, 2 }, true));
    QVERIFY(!hotkey.isRegistered());
    QCOMPARE(hotkey.nativeShortcut(), ko::platform::GlobalHotkey::NativeShortcut(65, 2));
}

// QTEST_MAIN creates a QApplication because the tests show widgets.
QTEST_MAIN(tst_shortcut_dialog)
#include "tst_shortcut_dialog.moc"
