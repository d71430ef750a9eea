#include "QTnUserLoginWidget.h"

#include "KoHttpClient.h"
#include "TnAppSetup.h"
#include "TnSearchWidget.h"
#include "TnWidgetUtilities.h"
#include "ui_QTnUserLoginWidget.h"

#include <QIcon>
#include <QRegExp>
#include <QRegExpValidator>
#include <QTimer>

namespace {

// The whole text must match: a text that could still grow into a match is wrong too.
bool matches(const QString &pattern, QString text)
{
    QRegExpValidator validator(QRegExp(pattern, Qt::CaseSensitive));
    int position = 0;
    return validator.validate(text, position) == QValidator::Acceptable;
}

bool is_phone(const QString &text)
{
    return matches(QStringLiteral("^1(3|4|5|6|7|8|9)\\d{9}$"), text);
}

bool is_code(const QString &text)
{
    return matches(QStringLiteral("^\\d{4}$"), text);
}

} // namespace

QTnUserLoginWidget::QTnUserLoginWidget(QWidget *parent)
    : TnFramelessWidget(parent)
    , m_ui(std::make_unique<Ui::QTnUserLoginWidget>())
{
    m_ui->setupUi(this);
    m_ui->icon_btn->setStyleSheet(QStringLiteral("image: url(%1);").arg(tn_logo_path()));
    setWindowIcon(QIcon(tn_logo_path()));
    setWindowTitle(tn_app_name());
    add_drop_shadow(m_ui->main_w);
    add_drop_shadow(m_ui->login_btn);
    m_ui->phone_input_editor->setText(QStringLiteral("请输入手机号码"));
    m_ui->valid_code_input_editor->setText(QStringLiteral("输入验证码"));

    connect(m_ui->close_btn, SIGNAL(clicked()), this, SLOT(close()));
    connect(m_ui->valid_code_btn, SIGNAL(clicked()), this, SLOT(clickedValidCode()));
    connect(m_ui->login_btn, SIGNAL(clicked()), this, SLOT(loginClicked()));
    connect(this, SIGNAL(loginResultSig(kodata::MessageType, kodata::MessageError, QString)), this,
        SLOT(loginResult(kodata::MessageType, kodata::MessageError, QString)));

    m_ui->icon_label->setText(tn_app_name());
    KoHttpClient::instance()->send_request(kodata::CMD_TN_USER_LOGIN_VALID, nullptr, this);
}

QTnUserLoginWidget::~QTnUserLoginWidget()
{
    // The main window lives as long as the program: it goes when start-up's login window goes.
    delete m_main_window;
}

TnSearchWidget *QTnUserLoginWidget::main_window() const
{
    return m_main_window;
}

void QTnUserLoginWidget::recv(const kodata::KoRespond *respond)
{
    emit loginResultSig(respond->cmd(), respond->err(), QString::fromStdString(respond->errmsg()));
}

void QTnUserLoginWidget::recv_answer(int command, const kodata::KoRespond *respond)
{
    recv(respond);
    // A good answer that names another command, or none, fits no rule of the table.
    if (command == kodata::CMD_TN_USER_LOGIN_VALID && !m_main_window_opened && !isVisible())
        show();
}

void QTnUserLoginWidget::clickedValidCode()
{
    const QString phone = m_ui->phone_input_editor->text();
    if (!is_phone(phone)) {
        m_ui->error_label->setText(QStringLiteral("输入手机号有误"));
        return;
    }
    m_ui->error_label->clear();
    m_countdown = countdown_seconds;
    m_ui->valid_code_btn->setEnabled(false);
    // The button is locked while a countdown runs; a call made all the same restarts it.
    delete m_countdown_timer;
    m_countdown_timer = new QTimer(this);
    m_ui->valid_code_btn->setText(QString::number(m_countdown));
    connect(m_countdown_timer, SIGNAL(timeout()), this, SLOT(timerTimeout()));
    m_countdown_timer->setInterval(1000);
    m_countdown_timer->start();

    kodata::KoTonalUser user;
    user.set_user_phone(phone.toStdString());
    KoHttpClient::instance()->send_request(kodata::CMD_TN_GET_USER_LOGIN_PHONE_CODE, &user, this);
}

void QTnUserLoginWidget::timerTimeout()
{
    --m_countdown;
    m_ui->valid_code_btn->setText(QString::number(m_countdown));
    if (m_countdown > 0)
        return;
    m_ui->valid_code_btn->setText(QStringLiteral("验证码"));
    m_ui->valid_code_btn->setEnabled(true);
    if (m_countdown_timer) {
        m_countdown_timer->stop();
        m_countdown_timer->deleteLater();
        m_countdown_timer = nullptr;
    }
}

void QTnUserLoginWidget::loginClicked()
{
    const QString phone = m_ui->phone_input_editor->text();
    if (!is_phone(phone)) {
        m_ui->error_label->setText(QStringLiteral("输入手机号有误"));
        return;
    }
    const QString code = m_ui->valid_code_input_editor->text();
    if (!is_code(code)) {
        m_ui->error_label->setText(QStringLiteral("输入验证码有误"));
        return;
    }
    m_ui->error_label->clear();
    kodata::KoTonalUser user;
    user.set_user_phone(phone.toStdString());
    user.set_user_valid_code(code.toStdString());
    KoHttpClient::instance()->send_request(kodata::CMD_TN_USER_LOGIN, &user, this);
}

void QTnUserLoginWidget::loginResult(
    kodata::MessageType cmd, kodata::MessageError err, QString errMsg)
{
    // Signed in: the window stays hidden for good. A late refusal (of a second "登 录" press,
    // or of a code request) must not bring it back over the main window.
    if (m_main_window_opened)
        return;
    const bool ok = err == kodata::ERROR_OK;
    if (cmd == kodata::CMD_TN_USER_LOGIN_VALID) {
        if (ok)
            open_main_window();
        else
            show();
        return;
    }
    if (cmd == kodata::CMD_TN_USER_LOGIN && ok) {
        open_main_window();
        return;
    }
    if (!ok) {
        // A failure without a text (an empty reply) is still told, with the client's own.
        m_ui->error_label->setText(
            errMsg.isEmpty() ? KoHttpClient::instance()->failure_text() : errMsg);
        show();
    }
}

void QTnUserLoginWidget::open_main_window()
{
    // A second good answer (a double click on "登 录") must not open a second main window.
    if (m_main_window_opened)
        return;
    m_main_window_opened = true;
    m_main_window = new TnSearchWidget;
    // Shown before this window closes, so the program never runs without a window.
    m_main_window->show();
    close();
}
