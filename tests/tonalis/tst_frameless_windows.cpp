// Tonalis's frameless base and message boxes: dragging, the resize border, the single error box
// and its timer, the kinds' pictures, plain texts.
#include "BorderHitTest.h"
#include "TestWaits.h"
#include "TnFramelessWidget.h"
#include "TnMessageBoxWidget.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace {

// Mouse events as the window would get them, with screen positions given.
void send_mouse(
    QWidget *w, QEvent::Type type, QPoint global, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, w->mapFromGlobal(global), global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// A press at local point `from`, then moves with `button` held to each screen offset from there.
void drag(QWidget *w, QPoint from, const QVector<QPoint> &travels, Qt::MouseButton button)
{
    const QPoint pressed = w->mapToGlobal(from);
    send_mouse(w, QEvent::MouseButtonPress, pressed, button, button);
    for (const QPoint &travel : travels)
        send_mouse(w, QEvent::MouseMove, pressed + travel, Qt::NoButton, button);
}

QLabel *title_label(QWidget *box)
{
    return box->findChild<QLabel *>("warn_title_label");
}
QLabel *detail_label(QWidget *box)
{
    return box->findChild<QLabel *>("warn_detail_label");
}

} // namespace

class TestFramelessWindows : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void border_zones_resize_elsewhere_drags_data();
    void border_zones_resize_elsewhere_drags();
    void only_the_left_button_drags();

    void error_box_is_reused_and_keeps_its_first_timer();
    void closed_error_box_gives_way_to_a_new_one();
    void timer_closes_the_box_and_forgets_it();
    void other_kinds_leave_the_error_box_alone();
    void kinds_show_their_pictures_data();
    void kinds_show_their_pictures();
    void texts_are_shown_literally();

private:
    void close_open_error_box();
};

void TestFramelessWindows::initTestCase()
{
    Q_INIT_RESOURCE(Tonalis);
}

void TestFramelessWindows::border_zones_resize_elsewhere_drags_data()
{
    // On a 200 x 150 window; codes are the system's hit-test answers, 2 meaning no zone.
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("code");
    const int w = 200, h = 150;
    QTest::newRow("(0, 10): outermost column") << QPoint(0, 10) << 2;
    QTest::newRow("(1, 10): left") << QPoint(1, 10) << 10;
    QTest::newRow("(4, 70): left, innermost") << QPoint(4, 70) << 10;
    QTest::newRow("(5, 5): inside") << QPoint(5, 5) << 2;
    QTest::newRow("(w - 5, 10): inside") << QPoint(w - 5, 10) << 2;
    QTest::newRow("(w - 1, 70): right") << QPoint(w - 1, 70) << 11;
    QTest::newRow("(100, 1): top") << QPoint(100, 1) << 12;
    QTest::newRow("(100, 0): outermost row") << QPoint(100, 0) << 2;
    QTest::newRow("(100, h - 4): bottom") << QPoint(100, h - 4) << 15;
    QTest::newRow("(4, 4): top left") << QPoint(4, 4) << 13;
    QTest::newRow("(w - 2, 3): top right") << QPoint(w - 2, 3) << 14;
    QTest::newRow("(2, h - 2): bottom left") << QPoint(2, h - 2) << 16;
    QTest::newRow("(w - 1, h - 1): bottom right") << QPoint(w - 1, h - 1) << 17;
    QTest::newRow("(100, 70): middle") << QPoint(100, 70) << 2;
}

void TestFramelessWindows::border_zones_resize_elsewhere_drags()
{
    QFETCH(QPoint, at);
    QFETCH(int, code);

    TnFramelessWidget window;
    QCOMPARE(window.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    QVERIFY(window.testAttribute(Qt::WA_TranslucentBackground));
    window.setGeometry(300, 200, 200, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(ko::platform::border_hit_test(at.x(), at.y(), window.width(), window.height()), code);

    const QPoint start = window.pos();
    drag(&window, at, { QPoint(30, -12) }, Qt::LeftButton);
    // A press in a zone is a resize, which the window manager carries out: no move.
    QCOMPARE(window.pos(), code == 2 ? start + QPoint(30, -12) : start);
    // Later steps follow the mouse from where the last one left it.
    drag(&window, at, { QPoint(5, 5), QPoint(-40, 17) }, Qt::LeftButton);
    QCOMPARE(window.pos(), code == 2 ? start + QPoint(-10, 5) : start);
}

void TestFramelessWindows::only_the_left_button_drags()
{
    TnFramelessWidget window;
    window.setGeometry(300, 200, 200, 150);
    auto *box = new TnMessageBoxWidget(2);
    box->setGeometry(100, 100, 277, 428);
    for (QWidget *w : { static_cast<QWidget *>(&window), static_cast<QWidget *>(box) }) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QPoint start = w->pos();
        drag(w, QPoint(100, 70), { QPoint(-20, 25) }, Qt::RightButton);
        QCOMPARE(w->pos(), start);
        // A move with the left button held but no left press on the window: nothing to follow.
        send_mouse(
            w, QEvent::MouseMove, w->mapToGlobal(QPoint(10, 10)), Qt::NoButton, Qt::LeftButton);
        QCOMPARE(w->pos(), start);
        drag(w, QPoint(100, 70), { QPoint(-20, 25) }, Qt::LeftButton);
        QCOMPARE(w->pos(), start + QPoint(-20, 25));
    }
    // The message box has no resize border: a drag from its edge moves it.
    const QPoint start = box->pos();
    drag(box, QPoint(1, 10), { QPoint(7, 8) }, Qt::LeftButton);
    QCOMPARE(box->pos(), start + QPoint(7, 8));
    box->close();
}

void TestFramelessWindows::close_open_error_box()
{
    QPointer<TnMessageBoxWidget> box = TnMessageBoxWidget::error_box();
    box->close();
    QTRY_VERIFY(box.isNull());
}

void TestFramelessWindows::error_box_is_reused_and_keeps_its_first_timer()
{
    QPointer<TnMessageBoxWidget> box = TnMessageBoxWidget::error_box();
    QCOMPARE(box->kind(), 1);
    QCOMPARE(box->windowFlags() & (Qt::Tool | Qt::FramelessWindowHint),
        Qt::Tool | Qt::FramelessWindowHint);
    QTimer *timer = box->findChild<QTimer *>();
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), TnMessageBoxWidget::auto_close_ms);
    QCOMPARE(TnMessageBoxWidget::auto_close_ms, 30000);
    QVERIFY(!box->isVisible()); // the caller shows it
    box->set_title_text("first");
    box->set_detail_text("first detail");
    box->show();

    // The second error comes once the count has run a second, as the timer itself tells, however
    // long the wait took; restarted by it, the count would have more left than before it.
    QTRY_VERIFY_WITH_TIMEOUT(
        timer->remainingTime() <= TnMessageBoxWidget::auto_close_ms - 1000, kotest::hang_guard_ms);
    QVERIFY(box);
    const int before = timer->remainingTime();
    TnMessageBoxWidget *again = TnMessageBoxWidget::error_box();
    QCOMPARE(again, box.data());
    again->set_title_text("second");
    again->set_detail_text("second detail");
    again->show();
    QCOMPARE(title_label(box)->text(), QString("second"));
    QCOMPARE(detail_label(box)->text(), QString("second detail"));
    QCOMPARE(box->findChild<QTimer *>(), timer);
    const int left = timer->remainingTime();
    QVERIFY2(left >= 0 && left <= before,
        qPrintable(QStringLiteral("%1 ms left, %2 before").arg(left).arg(before)));
    // The same timer still closes the box (shortened here, so as not to wait the 30 s).
    timer->setInterval(100);
    QTRY_VERIFY_WITH_TIMEOUT(box.isNull(), kotest::hang_guard_ms);
}

void TestFramelessWindows::closed_error_box_gives_way_to_a_new_one()
{
    QPointer<TnMessageBoxWidget> box = TnMessageBoxWidget::error_box();
    QSignalSpy closed(box.data(), &TnMessageBoxWidget::message_box_close);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QTest::mouseClick(box->findChild<QPushButton *>("confirm_btn"), Qt::LeftButton);
    QCOMPARE(closed.count(), 1);
    QTRY_VERIFY(box.isNull()); // deleted on close

    QPointer<TnMessageBoxWidget> fresh = TnMessageBoxWidget::error_box();
    QVERIFY(fresh);
    QTimer *timer = fresh->findChild<QTimer *>();
    QVERIFY(timer->isActive());
    QVERIFY(timer->remainingTime() > 25000);
    close_open_error_box();
}

void TestFramelessWindows::timer_closes_the_box_and_forgets_it()
{
    QPointer<TnMessageBoxWidget> box = TnMessageBoxWidget::error_box();
    QSignalSpy closed(box.data(), &TnMessageBoxWidget::message_box_close);
    box->show();
    box->findChild<QTimer *>()->setInterval(10); // the 30 s, shortened
    QTRY_VERIFY(box.isNull());
    QCOMPARE(closed.count(), 1);

    // Never shown, it still closes itself.
    QPointer<TnMessageBoxWidget> unshown = TnMessageBoxWidget::error_box();
    QVERIFY(unshown);
    unshown->findChild<QTimer *>()->setInterval(10);
    QTRY_VERIFY(unshown.isNull());
    QPointer<TnMessageBoxWidget> next = TnMessageBoxWidget::error_box();
    QVERIFY(next);
    close_open_error_box();
}

void TestFramelessWindows::other_kinds_leave_the_error_box_alone()
{
    QPointer<TnMessageBoxWidget> error = TnMessageBoxWidget::error_box();
    QPointer<TnMessageBoxWidget> about = new TnMessageBoxWidget(2);
    QPointer<TnMessageBoxWidget> other = new TnMessageBoxWidget(1); // a kind-1 box of its own
    QSignalSpy about_closed(about.data(), &TnMessageBoxWidget::message_box_close);
    about->close();
    other->close();
    QTRY_VERIFY(about.isNull() && other.isNull());
    QCOMPARE(about_closed.count(), 1);
    QCOMPARE(TnMessageBoxWidget::error_box(), error.data());

    // The error box turned into another kind still lets go of itself when it closes.
    error->set_title_image(2);
    error->close();
    QTRY_VERIFY(error.isNull());
    QPointer<TnMessageBoxWidget> fresh = TnMessageBoxWidget::error_box();
    QVERIFY(fresh);
    QCOMPARE(fresh->kind(), 1);
    close_open_error_box();
}

void TestFramelessWindows::kinds_show_their_pictures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("picture");
    QTest::newRow("error") << 1 << ":/Tonalis/Resources/img/error_title.png";
    QTest::newRow("about") << 2 << ":/Tonalis/Resources/img/about_title.png";
    QTest::newRow("other") << 3 << "";
}

void TestFramelessWindows::kinds_show_their_pictures()
{
    QFETCH(int, kind);
    QFETCH(QString, picture);
    // What the title area shows without a picture, to compare with.
    auto *plain = new TnMessageBoxWidget(0);
    auto *box = new TnMessageBoxWidget(kind);
    QWidget *area = box->findChild<QWidget *>("warn_title_pic_label");
    QVERIFY(area);
    QVERIFY(area->minimumWidth() >= 167 && area->minimumHeight() >= 89);
    for (QWidget *w : { plain, box }) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    const QImage shown = area->grab().toImage();
    const QImage empty = plain->findChild<QWidget *>("warn_title_pic_label")->grab().toImage();
    if (picture.isEmpty()) {
        QCOMPARE(shown, empty);
    } else {
        QVERIFY(!QImage(picture).isNull());
        QVERIFY(shown != empty);
        // The picture itself, centred in the area.
        const QImage expected = QImage(picture).convertToFormat(shown.format());
        const QPoint corner(
            (shown.width() - expected.width()) / 2, (shown.height() - expected.height()) / 2);
        if (corner.x() >= 0 && corner.y() >= 0) {
            const QPoint middle(expected.width() / 2, expected.height() / 2);
            QCOMPARE(shown.pixel(corner + middle), expected.pixel(middle));
        }
    }
    plain->close();
    box->close();
}

void TestFramelessWindows::texts_are_shown_literally()
{
    auto *box = new TnMessageBoxWidget(1);
    const QString markup = "<h1>Oops</h1><img src=\"file:///etc/x.png\">";
    box->set_title_text(markup);
    box->set_detail_text(markup);
    QCOMPARE(detail_label(box)->text(), markup);
    // Laid out like a label that takes the text as plain, unlike one that renders it.
    for (QLabel *label : { title_label(box), detail_label(box) }) {
        QLabel plain, rich;
        for (QLabel *reference : { &plain, &rich }) {
            reference->setFont(label->font());
            reference->setWordWrap(label->wordWrap());
            reference->setText(markup);
        }
        plain.setTextFormat(Qt::PlainText);
        rich.setTextFormat(Qt::RichText);
        QCOMPARE(label->sizeHint(), plain.sizeHint());
        QVERIFY(label->sizeHint() != rich.sizeHint());
    }
    box->close();
}

QTEST_MAIN(TestFramelessWindows)
#include "tst_frameless_windows.moc"
