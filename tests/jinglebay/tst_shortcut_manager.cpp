// The shortcut manager over the fake hotkey backend: the on/off switch, pairs set while off,
// removal, two buttons on one pair, pairs that never register and pairs another program holds.
#include "FakeHotkeyBackend.h"
#include "QAnchorSigBus.h"
#include "QShortCutMgr.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using ko::platform::FakeHotkeyBackend;
using Pair = ko::platform::GlobalHotkey::NativeShortcut;

// Each test starts from init (switch on, journal cleared) and ends in cleanup, which removes every
// button's hotkey and checks that nothing stays grabbed. The manager is one instance for the whole
// process, so a hotkey left over from one test would still be grabbing in the next.
class tst_shortcut_manager : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeHotkeyBackend::Scope> m_fake;
    // Taken from QShortCutMgr::instance(), not owned here. initTestCase checks that it has no
    // parent.
    QShortCutMgr *m_manager = nullptr;
    // Buttons are kept behind unique_ptr so their addresses stay the same when the vector grows.
    // cleanup removes each one's hotkey before they are destroyed.
    std::vector<std::unique_ptr<QPushButton>> m_buttons;

    // Valid only after initTestCase has made the scope.
    FakeHotkeyBackend &fake() { return m_fake->backend(); }
    // Goes through the signal bus, as the application does, rather than calling the manager
    // directly.
    static void switch_shortcuts(bool on)
    {
        emit QAnchorSigBus::instance()->shortcut_enable_sig(on);
    }
    // A button with a hotkey that clicks it, as the favourites and the player bar make them.
    QPushButton *button_with_hotkey()
    {
        m_buttons.push_back(std::make_unique<QPushButton>());
        QPushButton *button = m_buttons.back().get();
        // The returned hotkey's activated() is tied to click(), so a fake press shows up as a
        // clicked signal that the spies count.
        auto *hotkey = m_manager->add_hotkey(button);
        connect(hotkey, SIGNAL(activated()), button, SLOT(click()));
        return button;
    }
    // Builds the expected journal lines, in order, with the backend's own formatter, so
    // comparisons do not depend on how an entry is spelled.
    static QStringList entries(std::initializer_list<std::pair<const char *, Pair>> list)
    {
        QStringList out;
        for (const auto &[action, pair] : list)
            out << FakeHotkeyBackend::entry(action, pair);
        return out;
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void switch_covers_every_hotkey();
    void removed_hotkey_lets_its_pair_go();
    void shared_pair_is_grabbed_once();
    void pairs_without_key_never_register_data();
    void pairs_without_key_never_register();
    void refused_pair_stays_unregistered();
    void owners_without_hotkey_change_nothing();
    void second_hotkey_of_an_owner_replaces_the_first();
    void owner_deleted_without_removal();
};

void tst_shortcut_manager::initTestCase()
{
    // The scope is made before this test first calls instance(), and it lives until the test
    // object is destroyed.
    m_fake = std::make_unique<FakeHotkeyBackend::Scope>();
    m_manager = QShortCutMgr::instance();
    QVERIFY(m_manager);
    // A second call returns the same pointer, and with no parent the manager is not destroyed
    // along with any other object.
    QCOMPARE(QShortCutMgr::instance(), m_manager);
    QVERIFY(!m_manager->parent());
}

void tst_shortcut_manager::init()
{
    // The switch is turned on before the journal is cleared, so any grabs it makes do not appear
    // in a test's journal checks.
    switch_shortcuts(true);
    fake().clearJournal();
}

void tst_shortcut_manager::cleanup()
{
    // Every hotkey is removed before its button is destroyed. A count of 0 shows that each grab
    // was released, shared ones included.
    for (const auto &button : m_buttons)
        m_manager->remove_hotkey(button.get());
    m_buttons.clear();
    QCOMPARE(fake().grabbedCount(), 0);
}

void tst_shortcut_manager::switch_covers_every_hotkey()
{
    // Off at start: the first press of the switch decides. Here it is on (init).
    QPushButton *play = button_with_hotkey();
    QPushButton *stop = button_with_hotkey();
    // Arguments go owner, modifier, key, while the backend's pair is written key first: (play, 2,
    // 65) grabs {65, 2}.
    QVERIFY(m_manager->set_shortcut(play, 2, 65));
    QVERIFY(m_manager->set_shortcut(stop, 4, 116));
    QVERIFY(fake().isGrabbed({ 65, 2 }));
    QVERIFY(fake().isGrabbed({ 116, 4 }));

    switch_shortcuts(false);
    QCOMPARE(fake().grabbedCount(), 0);
    QVERIFY(!fake().press({ 65, 2 }));

    // A new pair while off is only kept; the switch brings it in with the others.
    fake().clearJournal();
    // The return value is not checked here. The empty journal shows that nothing reaches the
    // backend while the switch is off.
    m_manager->set_shortcut(stop, 1, 32);
    QVERIFY(fake().journal().isEmpty());
    switch_shortcuts(true);
    // Two grabs after switching on: play's {65, 2}, and stop's new {32, 1} in place of its old
    // {116, 4}.
    QCOMPARE(fake().grabbedCount(), 2);
    QVERIFY(fake().isGrabbed({ 65, 2 }));
    QVERIFY(fake().isGrabbed({ 32, 1 }));
    QVERIFY(!fake().isGrabbed({ 116, 4 }));

    QSignalSpy stop_clicked(stop, &QPushButton::clicked);
    QSignalSpy play_clicked(play, &QPushButton::clicked);
    QVERIFY(fake().press({ 32, 1 }));
    QCOMPARE(stop_clicked.count(), 1);
    QCOMPARE(play_clicked.count(), 0);

    // A new pair while on replaces the old grab at once.
    fake().clearJournal();
    QVERIFY(m_manager->set_shortcut(play, 6, 112));
    // The old pair is ungrabbed before the new one is grabbed.
    QCOMPARE(fake().journal(), entries({ { "ungrab", { 65, 2 } }, { "grab", { 112, 6 } } }));
    // The same pair again keeps the grab it has.
    QVERIFY(m_manager->set_shortcut(play, 6, 112));
    // Still two entries: setting the same pair again wrote nothing to the journal.
    QCOMPARE(fake().journal().size(), 2);
}

void tst_shortcut_manager::removed_hotkey_lets_its_pair_go()
{
    QPushButton *button = button_with_hotkey();
    m_manager->set_shortcut(button, 2, 65);
    m_manager->remove_hotkey(button);
    QCOMPARE(fake().journal(), entries({ { "grab", { 65, 2 } }, { "ungrab", { 65, 2 } } }));
    // Removal deletes the hotkey child of the button. The next set_shortcut then fails because the
    // owner has no hotkey.
    QVERIFY(button->findChildren<ko::platform::GlobalHotkey *>().isEmpty());
    QVERIFY(!m_manager->set_shortcut(button, 2, 65));
}

void tst_shortcut_manager::shared_pair_is_grabbed_once()
{
    QPushButton *first = button_with_hotkey();
    QPushButton *second = button_with_hotkey();
    m_manager->set_shortcut(first, 3, 70);
    m_manager->set_shortcut(second, 3, 70);
    // Two holders of {70, 3}, yet only one grab entry.
    QCOMPARE(fake().journal(), entries({ { "grab", { 70, 3 } } }));

    QSignalSpy first_clicked(first, &QPushButton::clicked);
    QSignalSpy second_clicked(second, &QPushButton::clicked);
    QVERIFY(fake().press({ 70, 3 }));
    QCOMPARE(first_clicked.count(), 1);
    QCOMPARE(second_clicked.count(), 1);

    // Removing one holder keeps the grab for the other.
    m_manager->remove_hotkey(first);
    QVERIFY(fake().isGrabbed({ 70, 3 }));
    QVERIFY(fake().press({ 70, 3 }));
    QCOMPARE(first_clicked.count(), 1);
    QCOMPARE(second_clicked.count(), 2);

    // So does moving one holder to another pair, and switching off then on.
    QPushButton *third = button_with_hotkey();
    m_manager->set_shortcut(third, 3, 70);
    // Moving third off {70, 3} does not ungrab it, because second still holds it.
    m_manager->set_shortcut(third, 3, 71);
    QVERIFY(fake().isGrabbed({ 70, 3 }));
    switch_shortcuts(false);
    switch_shortcuts(true);
    QVERIFY(fake().isGrabbed({ 70, 3 }));
    QVERIFY(fake().isGrabbed({ 71, 3 }));
    // The journal still holds the grab from the start of this test. Switching back on adds exactly
    // one more for {70, 3}, though second and third both hold it.
    QCOMPARE(fake().journal().count(FakeHotkeyBackend::entry("grab", { 70, 3 })), 2);

    m_manager->remove_hotkey(second);
    // With its last holder gone, the pair is released.
    QVERIFY(!fake().isGrabbed({ 70, 3 }));
}

void tst_shortcut_manager::pairs_without_key_never_register_data()
{
    // Modifier bits are 1 Alt, 2 Ctrl and 4 Shift, as tst_shortcut_text maps them, so 8 lies
    // outside them. Keys 1 and 2 are the mouse buttons, and 91 is a code with no key name.
    QTest::addColumn<int>("modifier");
    QTest::addColumn<int>("key");
    QTest::newRow("none") << 0 << 0;
    QTest::newRow("modifier without key") << 2 << 0;
    QTest::newRow("left mouse button") << 2 << 1;
    QTest::newRow("right mouse button") << 0 << 2;
    QTest::newRow("code without key") << 2 << 91;
    QTest::newRow("unknown modifier bit") << 8 << 65;
}

void tst_shortcut_manager::pairs_without_key_never_register()
{
    QFETCH(int, modifier);
    QFETCH(int, key);
    QPushButton *button = button_with_hotkey();
    // A good pair is set first, so the test can see that an unusable pair releases the old grab
    // and grabs nothing in its place.
    m_manager->set_shortcut(button, 2, 65);
    m_manager->set_shortcut(button, modifier, key);
    QCOMPARE(fake().journal(), entries({ { "grab", { 65, 2 } }, { "ungrab", { 65, 2 } } }));
    auto *hotkey = button->findChild<ko::platform::GlobalHotkey *>();
    QVERIFY(hotkey);
    QVERIFY(!hotkey->isRegistered());
    switch_shortcuts(false);
    // Switching off and on again does not grab these pairs either.
    switch_shortcuts(true);
    QCOMPARE(fake().grabbedCount(), 0);
}

void tst_shortcut_manager::refused_pair_stays_unregistered()
{
    // The backend declines this pair. The refused attempt leaves no journal entry, as the check
    // below shows.
    fake().refuse({ 65, 2 });
    QPushButton *button = button_with_hotkey();
    QVERIFY(!m_manager->set_shortcut(button, 2, 65));
    auto *hotkey = button->findChild<ko::platform::GlobalHotkey *>();
    QVERIFY(!hotkey->isRegistered());
    QCOMPARE(fake().grabbedCount(), 0);
    QVERIFY(fake().journal().isEmpty());

    // A second hotkey on the refused pair asks the system again, and is let in once it is free.
    QPushButton *other = button_with_hotkey();
    // The earlier refusal is not remembered: this call asks the backend again and is refused
    // again.
    QVERIFY(!m_manager->set_shortcut(other, 2, 65));
    fake().accept({ 65, 2 });
    QPushButton *third = button_with_hotkey();
    QVERIFY(m_manager->set_shortcut(third, 2, 65));
    // The only grab so far is third's, made once the pair was accepted.
    QCOMPARE(fake().journal(), entries({ { "grab", { 65, 2 } } }));

    // The switch retries the refused holders; they share the grab now.
    switch_shortcuts(true);
    QVERIFY(hotkey->isRegistered());
    QSignalSpy clicked(button, &QPushButton::clicked);
    QVERIFY(fake().press({ 65, 2 }));
    QCOMPARE(clicked.count(), 1);
}

void tst_shortcut_manager::owners_without_hotkey_change_nothing()
{
    QPushButton stranger;
    // Neither a null owner nor a button that never got a hotkey reaches the backend, and removing
    // them does nothing.
    QCOMPARE(m_manager->add_hotkey(nullptr), nullptr);
    QVERIFY(!m_manager->set_shortcut(&stranger, 2, 65));
    QVERIFY(!m_manager->set_shortcut(nullptr, 2, 65));
    m_manager->remove_hotkey(&stranger);
    m_manager->remove_hotkey(nullptr);
    QVERIFY(fake().journal().isEmpty());
}

void tst_shortcut_manager::second_hotkey_of_an_owner_replaces_the_first()
{
    QPushButton *button = button_with_hotkey();
    m_manager->set_shortcut(button, 2, 65);
    // A second add_hotkey on the same owner deletes the first hotkey, whose grab is then released,
    // and leaves one hotkey child.
    auto *second = m_manager->add_hotkey(button);
    QCOMPARE(button->findChildren<ko::platform::GlobalHotkey *>(), { second });
    QVERIFY(!fake().isGrabbed({ 65, 2 }));
    m_manager->set_shortcut(button, 2, 66);
    switch_shortcuts(false);
    // After the replacement only the new hotkey is tracked, so switching off leaves nothing
    // grabbed.
    QCOMPARE(fake().grabbedCount(), 0);
}

void tst_shortcut_manager::owner_deleted_without_removal()
{
    QPushButton *button = button_with_hotkey();
    m_manager->set_shortcut(button, 2, 65);
    // Destroying the button takes its hotkey child with it. pop_back keeps cleanup from removing a
    // freed pointer.
    m_buttons.back().reset();
    m_buttons.pop_back();
    QVERIFY(!fake().isGrabbed({ 65, 2 }));
    // The manager's entry went with the hotkey: the switch touches nothing freed.
    switch_shortcuts(false);
    switch_shortcuts(true);
    QCOMPARE(fake().grabbedCount(), 0);
}

// QTEST_MAIN gives the QPushButtons the application object they need.
QTEST_MAIN(tst_shortcut_manager)
#include "tst_shortcut_manager.moc"
