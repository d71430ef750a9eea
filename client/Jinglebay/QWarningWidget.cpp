#include "QWarningWidget.h"

#include "PointerButtons.h"
#include "ShownText.h"
#include "StyledBackground.h"
#include "ui_QWarningWidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// How often a box that waits for a release asks the window system whether a button is still held.
constexpr int release_check_ms = 100;

// Shows its box at the first release that leaves no mouse button held, after the widget under
// the cursor has had that release. A release that went to another client (the window manager
// switched desktops while the button was down) never comes: once the window system has held no
// button at two looks in a row, with no release reaching this process between them, the box
// shows then. (One look would not do: a release the server has already handled may still be on
// its way to the widget, which a modal box would then keep from it.)
class ShowAtRelease : public QObject {
public:
    explicit ShowAtRelease(QWidget *box)
        : QObject(box)
        , m_box(box)
    {
        qApp->installEventFilter(this);
        m_check.setInterval(release_check_ms);
        connect(&m_check, &QTimer::timeout, this, &ShowAtRelease::check_window_system);
        m_check.start();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonRelease)
            QMetaObject::invokeMethod(
                this, &ShowAtRelease::show_when_released, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

    void show_when_released()
    {
        if (QGuiApplication::mouseButtons() == Qt::NoButton)
            show_box();
    }

    void check_window_system()
    {
        const bool released = !ko::platform::mouse_button_held();
        if (released && m_released_at_last_look)
            show_box();
        m_released_at_last_look = released;
    }

    void show_box()
    {
        if (m_shown)
            return;
        m_shown = true;
        m_check.stop();
        qApp->removeEventFilter(this);
        m_box->show();
        deleteLater();
    }

private:
    QWidget *m_box;
    QTimer m_check;
    bool m_released_at_last_look = false;
    bool m_shown = false;
};

} // namespace

QWarningWidget::QWarningWidget(QWidget *parent)
    : QFramelessWidget(parent)
    , m_ui(std::make_unique<Ui::QWarningWidget>())
{
    m_ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    connect(m_ui->confirm_btn, SIGNAL(clicked()), this, SLOT(confirm()));
    connect(m_ui->cancel_btn, SIGNAL(clicked()), this, SLOT(cancel()));
}

QWarningWidget::~QWarningWidget() = default;

namespace {

// Cuts the label's lines so that the box stays within the screen where the user is: a long
// name (of up to 1 KiB) would otherwise make a box thousands of pixels wide.
void fit_to_screen(QWidget *box, QLabel *label)
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The sheet's fonts are those the box will show.
    box->ensurePolished();
    const QMargins outer = box->layout()->contentsMargins();
    const QMargins inner = label->contentsMargins();
    const int room = screen->availableGeometry().width() - outer.left() - outer.right()
        - inner.left() - inner.right() - 2 * label->margin();
    label->setText(elided_lines(label->text(), label->fontMetrics(), room));
}

} // namespace

QWarningWidget *QWarningWidget::show_message(const QString &title, const QString &text, int ms)
{
    auto *box = new QWarningWidget;
    box->m_ui->msg_title->setText(title);
    box->m_ui->msg_label->setText(text);
    box->m_ui->confirm_btn->hide();
    box->m_ui->cancel_btn->hide();
    // Owned by the box, so closing (which deletes the box) also ends the timer.
    auto *timer = new QTimer(box);
    connect(timer, SIGNAL(timeout()), box, SLOT(close()));
    timer->setInterval(ms);
    timer->start();
    fit_to_screen(box, box->m_ui->msg_title);
    fit_to_screen(box, box->m_ui->msg_label);
    box->show();
    return box;
}

void QWarningWidget::show_after_input()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QGuiApplication::mouseButtons() == Qt::NoButton)
                show();
            else
                new ShowAtRelease(this);
        },
        Qt::QueuedConnection);
}

QLabel *QWarningWidget::msg_title() const
{
    return m_ui->msg_title;
}

QLabel *QWarningWidget::msg_label() const
{
    return m_ui->msg_label;
}

QPushButton *QWarningWidget::confirm_btn() const
{
    return m_ui->confirm_btn;
}

QPushButton *QWarningWidget::cancel_btn() const
{
    return m_ui->cancel_btn;
}

void QWarningWidget::paintEvent(QPaintEvent *event)
{
    // The box is translucent: without this the sheet's background would not show.
    paint_styled_background(this);
    QFramelessWidget::paintEvent(event);
}

void QWarningWidget::confirm()
{
    close();
}

void QWarningWidget::cancel()
{
    close();
}
