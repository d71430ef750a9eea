#include "QShortCutSetting.h"

#include "KeyEventCode.h"
#include "QShortCutMgr.h"
#include "StyledBackground.h"
#include "ui_QShortCutSetting.h"

#include <QKeyEvent>

QShortCutSetting::QShortCutSetting(int modifier, int key, QWidget *parent)
    : QFramelessWidget(parent)
    , m_ui(std::make_unique<Ui::QShortCutSetting>())
{
    m_ui->setupUi(this);
    m_prompt = m_ui->input_shortcut->text();
    m_ui->current_shortcut->setText(modifier != 0 || key != 0
            ? QStringLiteral("当前快捷键:%1").arg(QShortCutMgr::shortcut_text(modifier, key))
            : QStringLiteral("还未设置快捷键"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    m_ui->g_shortcut->hide();
    connect(m_ui->confirm_btn, SIGNAL(clicked()), this, SLOT(confirm()));
    connect(m_ui->cancel_btn, SIGNAL(clicked()), this, SLOT(cancel()));
}

QShortCutSetting::~QShortCutSetting() = default;

void QShortCutSetting::keyPressEvent(QKeyEvent *event)
{
    if (m_done)
        return;
    const int key = ko::platform::windowsKeyCode(*event);
    if (key == 0) {
        // A key without code is refused: nothing is captured, so confirming now stores no
        // shortcut rather than a pair that never fires, and the dialog asks for a key again.
        m_key = 0;
        m_modifier = 0;
        m_text.clear();
        m_ui->input_shortcut->setText(m_prompt);
        QFramelessWidget::keyPressEvent(event);
        return;
    }
    m_key = key;
    m_modifier = QShortCutMgr::to_windows_modifiers(ko::platform::heldModifiers(*event));
    // A modifier key is never captured bare, which would make it a shortcut on every press:
    // where the set held has no mask (Meta held too), the key keeps its own modifier.
    if (m_modifier == 0)
        m_modifier = QShortCutMgr::to_windows_modifiers(ko::platform::modifierOfWindowsKey(m_key));
    m_text = QShortCutMgr::shortcut_text(m_modifier, m_key);
    m_ui->input_shortcut->setText(m_text);
    QFramelessWidget::keyPressEvent(event);
}

void QShortCutSetting::paintEvent(QPaintEvent *event)
{
    // The window is translucent: without this the sheet's background would not show.
    paint_styled_background(this);
    QFramelessWidget::paintEvent(event);
}

void QShortCutSetting::confirm()
{
    m_done = true;
    m_confirmed = true;
    emit confirm_sig();
}

void QShortCutSetting::cancel()
{
    m_done = true;
    close();
}
