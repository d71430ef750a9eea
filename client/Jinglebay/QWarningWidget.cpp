#include "QWarningWidget.h"

#include "ShownText.h"
#include "StyledBackground.h"
#include "ui_QWarningWidget.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {

// Shows its box at the first release that leaves no mouse button held, after the widget under
// the cursor has had that release.
class ShowAtRelease : public QObject {
public:
    explicit ShowAtRelease(QWidget *box)
        : QObject(box)
        , m_box(box)
    {
        qApp->installEventFilter(this);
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
        if (m_shown || QGuiApplication::mouseButtons() != Qt::NoButton)
            return;
        m_shown = true;
        qApp->removeEventFilter(this);
        m_box->show();
        deleteLater();
    }

private:
    QWidget *m_box;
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
