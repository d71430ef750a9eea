/*
 * Builds the top bar from its form, then keeps its class buttons in step with the choice and the
 * bar's width. add_class_button, guide_btn_choosed and any resize that changes the width all end
 * in show_class_buttons. That method measures the narrowest button and hides every button outside
 * the span that fits around m_chosen.
 */
#include "QGuideWidget.h"

#include "BoardColours.h"
#include "ProductName.h"
#include "QAnchorSigBus.h"
#include "QClassBtn.h"
#include "RowSpan.h"
#include "StyledBackground.h"
#include "ui_QGuideWidget.h"

#include <QApplication>
#include <QResizeEvent>

namespace {
// A disc grows by this much each way under the pointer.
const int disc_zoom = 5;
} // namespace

QGuideWidget::QGuideWidget(QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::QGuideWidget)
{
    m_ui->setupUi(this);
    m_colours = board_colours();
    m_ui->app_icon_label->setStyleSheet(
        QStringLiteral("image: url(%1);").arg(QStringLiteral(":/Jinglebay/Resources/1.png")));
    m_ui->title_label->setText(product_name());

    connect(m_ui->close_btn, SIGNAL(clicked()), qApp, SLOT(quit()));
    connect(m_ui->minimum_btn, SIGNAL(clicked()), this, SLOT(show_mini()));
}

QGuideWidget::~QGuideWidget()
{
    delete m_ui;
}

void QGuideWidget::add_class_button(const QString &name)
{
    // Colours repeat through the palette: with 4 colours, the fifth button takes the first colour
    // again.
    auto *button
        = new QClassBtn(m_button_count, m_colours[m_button_count % m_colours.size()], name);
    connect(button, SIGNAL(choosed()), this, SLOT(guide_btn_choosed()));
    m_ui->guide_layout->addWidget(button, 0, Qt::AlignBottom);
    ++m_button_count;
    m_class_buttons.append(button);
    show_class_buttons();
}

void QGuideWidget::guide_btn_choosed()
{
    for (QClassBtn *button : qAsConst(m_class_buttons)) {
        if (button != sender())
            button->set_selected(false);
    }
    // indexOf gives -1 for a sender outside the list, the same as no choice.
    m_chosen = m_class_buttons.indexOf(qobject_cast<QClassBtn *>(sender()));
    show_class_buttons();
}

QSize QGuideWidget::minimumSizeHint() const
{
    QSize hint = QWidget::minimumSizeHint();
    const QMargins outer = m_ui->verticalLayout->contentsMargins();
    // Example: outer margins 10 and 10, a title row of 200, and a button of 60 in a row with
    // margins 5 and 5. One button then needs 5 + 5 + 60 + 5 = 75, and the width is 20 + max(200,
    // 75) = 220.
    const int title_row = m_ui->horizontalLayout->minimumSize().width();
    int one_button = 0;
    if (!m_class_buttons.isEmpty()) {
        const QMargins row = m_ui->guide_layout->contentsMargins();
        one_button = row.left() + row.right()
            + m_class_buttons.first()->minimumSizeHint().width() + disc_zoom;
    }
    hint.setWidth(outer.left() + outer.right() + qMax(title_row, one_button));
    return hint;
}

void QGuideWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only a width change alters how many buttons fit, so height changes are ignored.
    if (event->size().width() != event->oldSize().width())
        show_class_buttons();
}

int QGuideWidget::class_row_room(int bar_width) const
{
    const QMargins outer = m_ui->verticalLayout->contentsMargins();
    const QMargins row = m_ui->guide_layout->contentsMargins();
    // Subtracts both layouts' side margins, which leaves the width the buttons and their spacing
    // can use.
    return bar_width - outer.left() - outer.right() - row.left() - row.right();
}

void QGuideWidget::show_class_buttons()
{
    if (m_class_buttons.isEmpty())
        return;
    // The narrowest is one at rest: at most one disc is enlarged at a time.
    int button_width = m_class_buttons.first()->minimumSizeHint().width();
    for (QClassBtn *button : qAsConst(m_class_buttons))
        button_width = qMin(button_width, button->minimumSizeHint().width());
    // disc_zoom is left spare for the one disc that may be enlarged.
    const int fit = items_that_fit(
        class_row_room(width()), button_width, qMax(0, m_ui->guide_layout->spacing()), disc_zoom);
    const RowSpan span = row_span_around(m_class_buttons.size(), fit, m_chosen);
    for (int i = 0; i < m_class_buttons.size(); ++i)
        m_class_buttons[i]->setVisible(span.contains(i));
}

void QGuideWidget::show_mini()
{
    // The request only goes out on the bus; the bar itself changes nothing.
    emit QAnchorSigBus::instance()->minium_sig(true);
}

void QGuideWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    QWidget::paintEvent(event);
}
