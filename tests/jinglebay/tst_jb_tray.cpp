// The tray icon and its menu, the about box, and the quit rule that keeps a tray program alive
// when its last visible window closes.
#include "JbAppSetup.h"
#include "JbTrayMenu.h"
#include "JbTrayWidget.h"
#include "PictureContrast.h"
#include "QAnchorSigBus.h"
#include "QWarningWidget.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

QList<QWarningWidget *> open_boxes()
{
    QList<QWarningWidget *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *box = qobject_cast<QWarningWidget *>(widget))
            boxes.append(box);
    }
    return boxes;
}

// Counts the quit requests that Qt posts when it decides the last window has closed.
class QuitWatch : public QObject {
public:
    int quits = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::Quit)
            ++quits;
        return false;
    }
};

} // namespace

class tst_jb_tray : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void icon_and_menu();
    void pictures_read_on_their_background_data();
    void pictures_read_on_their_background();
    void activation_data();
    void activation();
    void quit_entry();
    void about_box();
    void closing_a_box_does_not_quit_data();
    void closing_a_box_does_not_quit();
};

void tst_jb_tray::initTestCase()
{
    jb_setup_application(*qApp);
    QAnchorSigBus::instance();
}

void tst_jb_tray::icon_and_menu()
{
    QObject owner;
    auto *tray = new JbTrayWidget(&owner);
    QCOMPARE(tray->parent(), &owner);
    QVERIFY(tray->isVisible());
    QVERIFY(!tray->icon().isNull());
    QVERIFY(!tray->icon().pixmap(32, 32).isNull());
    QVERIFY(tray->toolTip().isEmpty());

    JbTrayMenu *menu = tray->menu();
    QVERIFY(menu);
    QCOMPARE(tray->contextMenu(), menu);
    QCOMPARE(menu->parent(), nullptr);
    QCOMPARE(menu->toolTipDuration(), 1000);
    QVERIFY(menu->toolTipsVisible());

    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QStringLiteral("关于"));
    QCOMPARE(actions[1]->text(), QStringLiteral("退出"));
    for (QAction *action : actions)
        QVERIFY2(!action->icon().pixmap(16, 16).isNull(), qPrintable(action->text()));

    // The menu goes with the icon.
    QPointer<JbTrayMenu> watched = menu;
    delete tray;
    QVERIFY(watched.isNull());
}

void tst_jb_tray::pictures_read_on_their_background_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QColor>("background");
    JbTrayWidget tray(nullptr);
    // The menu's pictures on the menu as the style sheet draws it.
    const QColor menu = picturecontrast::most_frequent_colour(tray.menu()->grab().toImage());
    for (QAction *action : tray.menu()->actions())
        QTest::addRow("%s on the menu", qPrintable(action->text()))
            << action->icon().pixmap(16, 16).toImage() << menu;
    // The desktop's panel may be dark or light.
    const QImage icon = tray.icon().pixmap(32, 32).toImage();
    QTest::newRow("tray icon on a dark panel") << icon << QColor(Qt::black);
    QTest::newRow("tray icon on a light panel") << icon << QColor(Qt::white);
}

void tst_jb_tray::pictures_read_on_their_background()
{
    QFETCH(QImage, picture);
    QFETCH(QColor, background);
    const QString fault = picturecontrast::reads_on(picture, background);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void tst_jb_tray::activation_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<int>("shows");
    QTest::newRow("Trigger") << int(QSystemTrayIcon::Trigger) << 1;
    QTest::newRow("DoubleClick") << int(QSystemTrayIcon::DoubleClick) << 0;
    QTest::newRow("MiddleClick") << int(QSystemTrayIcon::MiddleClick) << 0;
    QTest::newRow("Context") << int(QSystemTrayIcon::Context) << 0;
    QTest::newRow("Unknown") << int(QSystemTrayIcon::Unknown) << 0;
}

void tst_jb_tray::activation()
{
    QFETCH(int, reason);
    QFETCH(int, shows);
    JbTrayWidget tray(nullptr);
    QSignalSpy spy(QAnchorSigBus::instance(), SIGNAL(minium_sig(bool)));
    // Through the icon's own signal, as the window system reports a click.
    emit tray.activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(spy.count(), shows);
    if (shows)
        QCOMPARE(spy.at(0).at(0).toBool(), false);
}

void tst_jb_tray::quit_entry()
{
    JbTrayWidget tray(nullptr);
    QObject scope;
    QTimer::singleShot(0, tray.menu()->actions().at(1), &QAction::trigger);
    QTimer::singleShot(5000, &scope, [] { QCoreApplication::exit(42); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void tst_jb_tray::about_box()
{
    JbTrayWidget tray(nullptr);
    QVERIFY(open_boxes().isEmpty());
    tray.menu()->actions().at(0)->trigger();

    const QList<QWarningWidget *> boxes = open_boxes();
    QCOMPARE(boxes.size(), 1);
    QPointer<QWarningWidget> box = boxes.first();
    QCOMPARE(box->parent(), nullptr);
    QVERIFY(box->isVisible());
    QCOMPARE(box->msg_title()->text(), QStringLiteral("关于"));
    QCOMPARE(box->msg_label()->text(), QStringLiteral("柯朵坊麦台精灵 1.0.3"));
    QVERIFY(box->confirm_btn()->isVisible());
    QCOMPARE(box->confirm_btn()->text(), QStringLiteral("确 定"));
    QVERIFY(!box->cancel_btn()->isVisible());
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QCOMPARE(QApplication::activeModalWidget(), box.data());

    QTest::mouseClick(box->confirm_btn(), Qt::LeftButton);
    QTRY_VERIFY(box.isNull());
}

void tst_jb_tray::closing_a_box_does_not_quit_data()
{
    QTest::addColumn<bool>("timed");
    QTest::addColumn<bool>("quit_rule");
    QTest::addColumn<int>("exit_code");
    // 42 is the test's own exit after the box is gone; 0 is Qt's quit.
    QTest::newRow("about box") << false << true << 42;
    QTest::newRow("timed box") << true << true << 42;
    // The control: Qt's default rule would end the program here.
    QTest::newRow("about box, Qt's default rule") << false << false << 0;
}

void tst_jb_tray::closing_a_box_does_not_quit()
{
    QFETCH(bool, timed);
    QFETCH(bool, quit_rule);
    QFETCH(int, exit_code);

    if (!quit_rule)
        qApp->setQuitOnLastWindowClosed(true);
    auto restore = qScopeGuard([] { jb_setup_application(*qApp); });

    // The main window is hidden in the tray: the box is the only visible window.
    QWidget main_window;
    main_window.show();
    main_window.hide();
    JbTrayWidget tray(&main_window);

    QuitWatch watch;
    qApp->installEventFilter(&watch);
    // Context of every timer below, so none outlives this row and ends a later row's loop.
    QObject scope;
    QPointer<QWarningWidget> box;
    QTimer::singleShot(0, &scope, [&] {
        if (timed) {
            box = QWarningWidget::show_message(QStringLiteral("t"), QStringLiteral("x"), 50);
        } else {
            tray.menu()->actions().at(0)->trigger();
            box = open_boxes().value(0);
            QTimer::singleShot(0, box->confirm_btn(), &QPushButton::click);
        }
        // Once the box is gone and Qt had its turn to post a quit, end the loop ourselves.
        connect(box, &QObject::destroyed, &scope,
            [&scope] { QTimer::singleShot(50, &scope, [] { QCoreApplication::exit(42); }); });
    });
    QTimer::singleShot(10000, &scope, [] { QCoreApplication::exit(-1); });
    const int result = QCoreApplication::exec();
    qApp->removeEventFilter(&watch);

    QCOMPARE(result, exit_code);
    QCOMPARE(watch.quits, exit_code == 0 ? 1 : 0);
    QTRY_VERIFY(box.isNull());
}

QTEST_MAIN(tst_jb_tray)
#include "tst_jb_tray.moc"
