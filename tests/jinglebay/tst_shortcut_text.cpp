// The shortcut vocabulary: display texts, modifier masks, key names and the key table behind
// them. This process never creates the shortcut manager, so the key names must come without it.
#include "HotkeyKeyTable.h"
#include "QShortCutMgr.h"

#include <QTest>

// Calls only static functions of QShortCutMgr, and instance() is never called.
class tst_shortcut_text : public QObject {
    Q_OBJECT

private slots:
    void key_names_without_manager();
    void shortcut_text_data();
    void shortcut_text();
    void windows_modifiers_data();
    void windows_modifiers();
    void every_named_key_has_an_x_key();
};

void tst_shortcut_text::key_names_without_manager()
{
    // First use of the table, before any instance(): a static function fills it.
    QCOMPARE(QShortCutMgr::shortcut_text(0, 112), QStringLiteral("F1"));
    QCOMPARE(QShortCutMgr::key_name(112), QStringLiteral("F1"));
    // 91 has no name, yet shortcut_text(0, 91) below gives "[": the text falls back to the code's
    // character where key_name gives an empty string.
    QCOMPARE(QShortCutMgr::key_name(108), QString());
    QCOMPARE(QShortCutMgr::key_name(91), QString());
}

void tst_shortcut_text::shortcut_text_data()
{
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");

    // Modifier bits 1 Alt, 2 Ctrl and 4 Shift always print as Ctrl, Shift, Alt, so 7 with 112
    // reads "Ctrl+Shift+Alt+F1".
    QTest::newRow("A") << 0 << 65 << "A";
    QTest::newRow("Ctrl+A") << 2 << 65 << "Ctrl+A";
    QTest::newRow("all three with F1") << 7 << 112 << "Ctrl+Shift+Alt+F1";
    QTest::newRow("Alt+space") << 1 << 32 << QStringLiteral("Alt+空格");
    // A modifier key pressed together with its own modifier is not named twice: 2 with 17 gives
    // "Ctrl", and 6 with 16 gives "Ctrl+Shift".
    QTest::newRow("Ctrl key with Ctrl") << 2 << 17 << "Ctrl";
    QTest::newRow("keypad plus") << 0 << 107 << "num +";
    QTest::newRow("unnamed code as its character") << 0 << 91 << "[";
    QTest::newRow("Shift+F5") << 4 << 116 << "Shift+F5";
    QTest::newRow("no shortcut") << 0 << 0 << "";
    // A key of 0 or below leaves only the modifiers, or an empty string when there are none.
    QTest::newRow("modifier without key") << 2 << 0 << "Ctrl";
    QTest::newRow("Ctrl+Alt+Delete") << 3 << 46 << "Ctrl+Alt+Delete";
    QTest::newRow("Shift+Alt+keypad 5") << 5 << 101 << "Shift+Alt+num 5";
    QTest::newRow("Ctrl+Shift+Enter") << 6 << 13 << QStringLiteral("Ctrl+Shift+回车");
    QTest::newRow("Shift key alone with Ctrl+Shift") << 6 << 16 << "Ctrl+Shift";
    QTest::newRow("backslash") << 2 << 220 << "Ctrl+\\";
    QTest::newRow("arrow") << 4 << 37 << QStringLiteral("Shift+←");
    QTest::newRow("F24") << 0 << 135 << "F24";
    QTest::newRow("negative key") << 2 << -5 << "Ctrl";
}

void tst_shortcut_text::shortcut_text()
{
    QFETCH(int, modifier);
    QFETCH(int, key);
    QFETCH(QString, text);
    const QString shown = QShortCutMgr::shortcut_text(modifier, key);
    QCOMPARE(shown, text);
    // A code of 0 must not put a NUL character into the text.
    QVERIFY(!shown.contains(QChar(0)));
}

void tst_shortcut_text::windows_modifiers_data()
{
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("mask");

    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Qt::KeyboardModifiers alt = Qt::AltModifier;
    QTest::newRow("none") << Qt::KeyboardModifiers() << 0;
    QTest::newRow("Ctrl") << ctrl << 2;
    QTest::newRow("Shift") << shift << 4;
    QTest::newRow("Alt") << alt << 1;
    QTest::newRow("Ctrl+Shift") << (ctrl | shift) << 6;
    QTest::newRow("Ctrl+Alt") << (ctrl | alt) << 3;
    QTest::newRow("Shift+Alt") << (shift | alt) << 5;
    QTest::newRow("Ctrl+Shift+Alt") << (ctrl | shift | alt) << 7;
    // Meta or Keypad in the set gives 0 for the whole mask; the Ctrl, Shift and Alt bits with them
    // are not kept either.
    QTest::newRow("Meta") << Qt::KeyboardModifiers(Qt::MetaModifier) << 0;
    QTest::newRow("Ctrl+Meta") << (ctrl | Qt::MetaModifier) << 0;
    QTest::newRow("Ctrl+keypad") << (ctrl | Qt::KeypadModifier) << 0;
    QTest::newRow("Ctrl+Shift+Alt+keypad") << (ctrl | shift | alt | Qt::KeypadModifier) << 0;
    QTest::newRow("keypad alone") << Qt::KeyboardModifiers(Qt::KeypadModifier) << 0;
}

void tst_shortcut_text::windows_modifiers()
{
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, mask);
    QCOMPARE(QShortCutMgr::to_windows_modifiers(modifiers), mask);
}

// Stored pairs are Windows codes: every key the user can see named must be one X can grab, and
// a press of it must read back as the same code. The mouse buttons are names without key.
void tst_shortcut_text::every_named_key_has_an_x_key()
{
    int named = 0;
    for (int key = 0; key < 256; ++key) {
        const bool has_name = !QShortCutMgr::key_name(key).isEmpty();
        const quint32 keysym = ko::platform::keysymForWindowsKey(key);
        named += has_name;
        // named is incremented before this skip, so keys 1 and 2 count toward the total even
        // though neither has a keysym.
        if (key == 1 || key == 2) {
            QCOMPARE(keysym, 0u);
            continue;
        }
        // A name exists exactly when X has a keysym. The failure message is the code.
        QVERIFY2(has_name == (keysym != 0), qPrintable(QString::number(key)));
        // Each keysym must map back to the code it came from.
        if (keysym)
            QCOMPARE(ko::platform::windowsKeyForKeysym(keysym), key);
    }
    QCOMPARE(named, 24 + 10 + 10 + 6 + 26 + 11 + 4 + 2 + 15);
}

// No application object, as this process needs none.
QTEST_GUILESS_MAIN(tst_shortcut_text)
#include "tst_shortcut_text.moc"
