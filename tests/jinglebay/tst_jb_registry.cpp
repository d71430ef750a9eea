// The effect registry: first listing wins, lookups, the menu flag.
#include "AnchorEffectRegistry.h"

#include "koanchor.pb.h"

#include <QTest>

namespace {
kodata::KoAnchorEffect effect(const char *name, const char *md5, const char *class_name)
{
    kodata::KoAnchorEffect e;
    e.set_name(name);
    e.set_md5(md5);
    e.set_class_name(class_name);
    return e;
}
} // namespace

class tst_jb_registry : public QObject {
    Q_OBJECT

private slots:
    void first_listing_wins();
    void find_absent();
    void menu_flag();
    void one_instance();
};

void tst_jb_registry::first_listing_wins()
{
    AnchorEffectRegistry registry;
    registry.add(effect("掌声", "aa11", "综艺"));
    registry.add(effect("Laugh", "bb22", "综艺"));
    // The same digest again, in another class and under another name.
    registry.add(effect("Applause 2", "aa11", "Other"));

    const auto first = registry.find("aa11");
    QVERIFY(first);
    QCOMPARE(first->name(), QStringLiteral("掌声"));
    QCOMPARE(first->class_name(), QStringLiteral("综艺"));
    QCOMPARE(first->md5(), QStringLiteral("aa11"));
    QVERIFY(first->path().isEmpty());
    QCOMPARE(registry.find("bb22")->name(), QStringLiteral("Laugh"));

    // Entries are shared: a path found later is seen by every holder, and a repeated listing
    // does not replace the entry that holders already have.
    first->set_path(QStringLiteral("/anchor/a.mp3"));
    registry.add(effect("Applause 3", "aa11", "综艺"));
    QCOMPARE(registry.find("aa11"), first);
    QCOMPARE(registry.find("aa11")->path(), QStringLiteral("/anchor/a.mp3"));
}

void tst_jb_registry::find_absent()
{
    AnchorEffectRegistry registry;
    QVERIFY(!registry.find("aa11"));
    registry.add(effect("A", "aa11", "C"));
    QVERIFY(!registry.find("AA11"));
    QVERIFY(!registry.find(""));
}

void tst_jb_registry::menu_flag()
{
    AnchorEffectRegistry registry;
    QVERIFY(!registry.menu_arrived());
    registry.add(effect("A", "aa11", "C"));
    QVERIFY(!registry.menu_arrived());
    registry.set_menu_arrived();
    QVERIFY(registry.menu_arrived());
    registry.set_menu_arrived();
    registry.add(effect("B", "bb22", "C"));
    QVERIFY(registry.menu_arrived());
}

void tst_jb_registry::one_instance()
{
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    QVERIFY(registry);
    QCOMPARE(AnchorEffectRegistry::instance(), registry);
    registry->add(effect("A", "cc33", "C"));
    QCOMPARE(AnchorEffectRegistry::instance()->find("cc33")->name(), QStringLiteral("A"));
}

QTEST_GUILESS_MAIN(tst_jb_registry)
#include "tst_jb_registry.moc"
