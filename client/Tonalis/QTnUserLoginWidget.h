#pragma once

#include "KoCommandReceiver.h"
#include "TnFramelessWidget.h"
#include "kodata.pb.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace Ui {
class QTnUserLoginWidget;
}
class QTimer;
class TnSearchWidget;

// Signs the user in with a mobile number and a code the server texts to it. While it is built
// it asks the server whether the user is still signed in (6102); a yes opens the main window
// and this window is never seen, anything else shows it. "验证码" asks for a code (6101) and
// locks itself for 120 s; "登 录" signs in (6100). Both check the input's form first and send
// nothing when it is wrong. At most one main window is ever opened.
class QTnUserLoginWidget : public TnFramelessWidget, public KoCommandReceiver {
    Q_OBJECT
public:
    static constexpr int countdown_seconds = 120;

    explicit QTnUserLoginWidget(QWidget *parent = nullptr);
    ~QTnUserLoginWidget() override;

    void recv(const kodata::KoRespond *respond) override;
    // recv(); then, for the answer to the start-up question, shows this window unless the
    // answer opened the main window: whatever it says, the program is never left without a
    // window.
    void recv_answer(int command, const kodata::KoRespond *respond) override;

    // The main window this window opened, or null.
    TnSearchWidget *main_window() const;

signals:
    void loginResultSig(kodata::MessageType, kodata::MessageError err, QString errMsg);

private slots:
    void clickedValidCode();
    void timerTimeout();
    void loginClicked();
    void loginResult(kodata::MessageType, kodata::MessageError err, QString errMsg);

private:
    void open_main_window();

    std::unique_ptr<Ui::QTnUserLoginWidget> m_ui;
    int m_countdown = 0;
    QTimer *m_countdown_timer = nullptr;
    // Never deleted while the program runs; guarded for tests that delete it.
    QPointer<TnSearchWidget> m_main_window;
    bool m_main_window_opened = false;
};
