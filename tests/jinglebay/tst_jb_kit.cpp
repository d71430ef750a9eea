// The frameless window kit: the border hit test, dragging, the timed message box, the hover zoom.
#include "BorderHitTest.h"
#include "QFramelessWidget.h"
#include "QSizeAnimationEx.h"
#include "QWarningWidget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTest>

using ko::platform::border_edges;
using ko::platform::border_hit_test;

namespace {

// Sends a mouse event with explicit buttons and a global position, as the window system would.
void send_mouse(QWidget *widget, QEvent::Type type, QPoint local, QPoint global,
    Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The same local point is passed as both the local and the window position, which holds only
    // because each widget the tests send to is its own window or sits where the tests ignore the
    // difference.
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Counts the presses that reach it, i.e. those its child passed on.
class PressCounter : public QWidget {
public:
    // Starts at zero and goes up by one for each press that reaches this widget, so zero
    // afterwards means the child took every press.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

} // namespace

// QtTest runs each slot in turn, and a slot with a matching _data slot runs once per row that slot
// adds, reading the row's values with QFETCH.
class tst_jb_kit : public QObject {
    Q_OBJECT

private slots:
    void hit_test_data();
    void hit_test();
    void edges_of_codes();
    void drag_data();
    void drag();
    void mouse_events_are_not_passed_on();
    void timed_box();
    void zoom_data();
    void zoom();
    void zoom_property_and_lifetime();
};

void tst_jb_kit::hit_test_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("expected");
    // A 100 x 80 window.
    QTest::newRow("one in from the top left corner") << 1 << 1 << 13;
    QTest::newRow("x = 0") << 0 << 40 << 2;
    QTest::newRow("x = 5") << 5 << 40 << 2;
    QTest::newRow("x = w - 5") << 95 << 40 << 2;
    QTest::newRow("x = w") << 100 << 40 << 2;
    QTest::newRow("y = 0") << 40 << 0 << 2;
    QTest::newRow("y = 5") << 40 << 5 << 2;
    QTest::newRow("y = h - 5") << 40 << 75 << 2;
    QTest::newRow("y = h") << 40 << 80 << 2;
    QTest::newRow("left") << 4 << 40 << 10;
    QTest::newRow("right") << 96 << 40 << 11;
    QTest::newRow("top") << 40 << 4 << 12;
    QTest::newRow("bottom") << 40 << 79 << 15;
    QTest::newRow("top left") << 4 << 4 << 13;
    QTest::newRow("top right") << 99 << 1 << 14;
    QTest::newRow("bottom left") << 1 << 79 << 16;
    QTest::newRow("bottom right") << 96 << 76 << 17;
    // y = 0 lies outside the top band, so this point is only on the left band and gets 10, not the
    // corner code 13.
    QTest::newRow("left edge, y = 0") << 2 << 0 << 10;
    QTest::newRow("interior") << 50 << 40 << 2;
    QTest::newRow("outside") << -3 << 120 << 2;
}

void tst_jb_kit::hit_test()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(int, expected);
    QCOMPARE(border_hit_test(x, y, 100, 80), expected);
}

void tst_jb_kit::edges_of_codes()
{
    using E = Qt::Edges;
    // Reads the codes of hit_test back as Qt edges, so each border code must map to the side or
    // pair of sides its row above names, and 2 and 0 to none.
    QCOMPARE(border_edges(2), E());
    QCOMPARE(border_edges(10), E(Qt::LeftEdge));
    QCOMPARE(border_edges(11), E(Qt::RightEdge));
    QCOMPARE(border_edges(12), E(Qt::TopEdge));
    QCOMPARE(border_edges(15), E(Qt::BottomEdge));
    QCOMPARE(border_edges(13), Qt::TopEdge | Qt::LeftEdge);
    QCOMPARE(border_edges(14), Qt::TopEdge | Qt::RightEdge);
    QCOMPARE(border_edges(16), Qt::BottomEdge | Qt::LeftEdge);
    QCOMPARE(border_edges(17), Qt::BottomEdge | Qt::RightEdge);
    QCOMPARE(border_edges(0), E());
}

void tst_jb_kit::drag_data()
{
    QTest::addColumn<int>("press_button");
    QTest::addColumn<int>("move_buttons");
    QTest::addColumn<QPoint>("expected_shift");
    QTest::newRow("left press, left held")
        << int(Qt::LeftButton) << int(Qt::LeftButton) << QPoint(30, -20);
    QTest::newRow("left press, both held")
        << int(Qt::LeftButton) << int(Qt::LeftButton | Qt::RightButton) << QPoint(30, -20);
    QTest::newRow("right press, right held")
        << int(Qt::RightButton) << int(Qt::RightButton) << QPoint();
    QTest::newRow("left press, only right held")
        << int(Qt::LeftButton) << int(Qt::RightButton) << QPoint();
    QTest::newRow("left press, no button held")
        << int(Qt::LeftButton) << int(Qt::NoButton) << QPoint();
    // The press went elsewhere (e.g. to a child that took it): no stale anchor to jump from.
    QTest::newRow("no press, left held") << int(Qt::NoButton) << int(Qt::LeftButton) << QPoint();
}

void tst_jb_kit::drag()
{
    QFETCH(int, press_button);
    QFETCH(int, move_buttons);
    QFETCH(QPoint, expected_shift);

    QFramelessWidget window;
    QVERIFY(window.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    window.resize(200, 150);
    window.move(300, 200);
    const QPoint start = window.pos();

    const QPoint local(60, 50);
    const QPoint global(360, 250);
    const auto button = Qt::MouseButton(press_button);
    // A NoButton row sends no press at all, so only the move reaches the window.
    if (button != Qt::NoButton)
        send_mouse(&window, QEvent::MouseButtonPress, local, global, button, button);
    // The move reports no button of its own and carries the buttons held as move_buttons; only the
    // rows holding the left button after a left press expect the window to follow.
    send_mouse(&window, QEvent::MouseMove, local + QPoint(30, -20), global + QPoint(30, -20),
        Qt::NoButton, Qt::MouseButtons(move_buttons));
    QCOMPARE(window.pos(), start + expected_shift);

    // A second step moves on from where the first one ended, not from the press.
    if (!expected_shift.isNull()) {
        // Local stays at the press point while global moves to (35, -10) from the press, so the
        // window's new place follows the global position: from start + (30, -20) it goes to start
        // + (35, -10).
        send_mouse(&window, QEvent::MouseMove, local, global + QPoint(35, -10), Qt::NoButton,
            Qt::LeftButton);
        QCOMPARE(window.pos(), start + QPoint(35, -10));
    }
}

void tst_jb_kit::mouse_events_are_not_passed_on()
{
    PressCounter parent;
    parent.resize(300, 300);
    auto *child = new QFramelessWidget(&parent);
    child->setGeometry(10, 10, 100, 100);
    // With a parent the widget stays a child widget: no window-type flag is added.
    QVERIFY(!child->isWindow());

    for (const Qt::MouseButton button : { Qt::LeftButton, Qt::RightButton }) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(50, 50), QPointF(60, 60),
            QPointF(60, 60), button, button, Qt::NoModifier);
        // QApplication passes an ignored press on to the parent, so a count of zero shows the
        // child accepted both the left and the right press.
        QApplication::sendEvent(child, &press);
    }
    QCOMPARE(parent.presses, 0);
}

void tst_jb_kit::timed_box()
{
    QPointer<QWarningWidget> box
        = QWarningWidget::show_message(QStringLiteral("T <b>1</b>"), QStringLiteral("x"), 300);
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(box->confirm_btn()->isHidden());
    QVERIFY(box->cancel_btn()->isHidden());
    QCOMPARE(box->windowModality(), Qt::ApplicationModal);
    QVERIFY(box->windowFlags() & Qt::Dialog);
    QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(box->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(box->msg_title()->text(), QStringLiteral("T <b>1</b>"));
    // The title keeps its tags as written, since plain text shows markup literally.
    QCOMPARE(box->msg_title()->textFormat(), Qt::PlainText);
    QCOMPARE(box->msg_label()->textFormat(), Qt::PlainText);
    QCOMPARE(box->msg_label()->text(), QStringLiteral("x"));
    QCOMPARE(QApplication::activeModalWidget(), box.data());

    // The 5000 ms wait leaves plenty of room over the 300 ms the box was given.
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), 5000);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void tst_jb_kit::zoom_data()
{
    QTest::addColumn<bool>("sizes_set");
    QTest::addColumn<QSize>("after_in");
    QTest::addColumn<QSize>("after_out");
    QTest::newRow("sizes set") << true << QSize(59, 59) << QSize(54, 54);
    QTest::newRow("sizes unset") << false << QSize(54, 54) << QSize(54, 54);
}

void tst_jb_kit::zoom()
{
    QFETCH(bool, sizes_set);
    QFETCH(QSize, after_in);
    QFETCH(QSize, after_out);

    QWidget target;
    target.resize(54, 54);
    auto *zoom = new QSizeAnimationEx(&target);
    if (sizes_set)
        zoom->set_sizes(54, 54, 59, 59);

    // Leaving at the normal size fixes nothing.
    zoom->zoom_out();
    // These are QWidget's defaults, so zoom_out at the normal size must not have fixed the size.
    QCOMPARE(target.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    QCOMPARE(target.minimumSize(), QSize(0, 0));

    zoom->zoom_in();
    // The sizes are compared straight after each call, with no wait, so the new size must be set
    // by the time the call returns. With no sizes set, zoom_in changes nothing.
    QCOMPARE(target.size(), after_in);
    zoom->zoom_out();
    QCOMPARE(target.size(), after_out);
    if (!sizes_set)
        QCOMPARE(target.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
}

void tst_jb_kit::zoom_property_and_lifetime()
{
    auto *target = new QWidget;
    QPointer<QSizeAnimationEx> zoom = new QSizeAnimationEx(target);
    QCOMPARE(zoom->parent(), target);
    // setProperty returns true only for a property the class declares, so this also checks that
    // zoom_size is a declared property and not a dynamic one.
    QVERIFY(zoom->setProperty("zoom_size", QSize(11, 11)));
    QCOMPARE(target->size(), QSize(11, 11));
    QCOMPARE(zoom->property("zoom_size").toSize(), QSize(11, 11));
    // The zoom object is a child of target, so deleting target deletes it too, and the QPointer
    // goes null.
    delete target;
    QVERIFY(zoom.isNull());
}

// QTEST_MAIN makes a QApplication here because the tests create widgets.
QTEST_MAIN(tst_jb_kit)
#include "tst_jb_kit.moc"
