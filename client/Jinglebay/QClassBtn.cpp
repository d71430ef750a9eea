/*
 * Makes a guide-bar button from a class name's first character. A click emits the button's index
 * on the signal bus, and the main window uses that index as the page of its stack to show.
 * Hovering grows the disc by 5 pixels each way, and leaving shrinks it back.
 */
#include "QClassBtn.h"

#include "KoShownTextCut.h"
#include "QAnchorSigBus.h"
#include "QSizeAnimationEx.h"
#include "ShownText.h"
#include "ui_QClassBtn.h"

QClassBtn::QClassBtn(int index, const QString &colour, const QString &name)
    : QWidget(nullptr)
    , m_ui(new Ui::QClassBtn)
    , m_index(index)
    , m_colour(colour)
{
    m_ui->setupUi(this);
    // The style sheet colours the disc by this name.
    m_ui->btn->setObjectName(QStringLiteral("QClassBtn%1").arg(index % 5));
    set_selected(false);
    const QString shown = ko::shown_text_cut(name);
    m_ui->btn->setText(literal_button_text(first_character(shown)));
    m_ui->btn->setToolTip(plain_tool_tip(shown));

    m_zoom = new QSizeAnimationEx(m_ui->btn);
    // The zoom starts from the size the form gives after setupUi: a 40×40 disc grows to 45×45.
    const QSize normal = m_ui->btn->size();
    m_zoom->set_sizes(normal.width(), normal.height(), normal.width() + 5, normal.height() + 5);

    connect(m_ui->btn, SIGNAL(clicked(bool)), this, SLOT(class_btn_clicked(bool)));
}

QClassBtn::~QClassBtn()
{
    delete m_ui;
}

void QClassBtn::set_selected(bool b)
{
    if (b) {
        m_ui->choose_tag->setStyleSheet(QStringLiteral("background-color:%1").arg(m_colour));
        emit choosed();
    } else {
        m_ui->choose_tag->setStyleSheet(QStringLiteral("background-color:transparent"));
    }
}

void QClassBtn::class_btn_clicked(bool)
{
    // Selecting first emits choosed(), then the bus signal switches the page.
    set_selected(true);
    emit QAnchorSigBus::instance()->effect_table_change(m_index);
}

void QClassBtn::enterEvent(QEvent *event)
{
    m_zoom->zoom_in();
    QWidget::enterEvent(event);
}

void QClassBtn::leaveEvent(QEvent *event)
{
    m_zoom->zoom_out();
    QWidget::leaveEvent(event);
}
