#pragma once

#include "QFramelessWidget.h"

#include <memory>

class QLabel;
class QPushButton;
namespace Ui {
class QWarningWidget;
}

// Frameless, application-modal message box that deletes itself when closed. The caller fills
// msg_title and msg_label (plain text: they may show server texts), hides the buttons it does
// not want and shows it. Both buttons only close the box; it reports no answer.
class QWarningWidget : public QFramelessWidget {
    Q_OBJECT

public:
    explicit QWarningWidget(QWidget *parent = nullptr);
    ~QWarningWidget() override;

    // Opens a box without buttons that closes itself after ms milliseconds, and returns it
    // at once. Nobody needs to keep it.
    static QWarningWidget *show_message(const QString &title, const QString &text, int ms);

    // Shows the box once the handler that called this has returned and no mouse button is held.
    // For a failure found while the user acts: a modal box that opened under a held press would
    // take its release, and a slider or a button held down would repeat what just failed. A
    // release that never reaches this program (it went to another one) is not waited for: the
    // box then shows once the window system has held no button for about 200 ms.
    void show_after_input();

    QLabel *msg_title() const;
    QLabel *msg_label() const;
    QPushButton *confirm_btn() const;
    QPushButton *cancel_btn() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private slots:
    void confirm();
    void cancel();

private:
    std::unique_ptr<Ui::QWarningWidget> m_ui;
};
