#pragma once

#include "QFramelessWidget.h"

#include <QString>

#include <memory>

namespace Ui {
class QShortCutSetting;
}

// The small modal window in which the user gives a button a system-wide shortcut by pressing it.
// It shows the opener's current pair, captures the last key press as (modifier, key) (a key
// without Windows code is refused: the capture goes back to none and the prompt) and, on
// confirmation, signals the opener, which reads the pair, applies it and closes the window. It
// deletes itself when closed.
class QShortCutSetting : public QFramelessWidget {
    Q_OBJECT

public:
    // The pair is only shown; the capture starts at (0, 0) whatever it is.
    QShortCutSetting(int modifier, int key, QWidget *parent = nullptr);
    ~QShortCutSetting() override;

    bool is_confirmed() const { return m_confirmed; }
    int modifier() const { return m_modifier; }
    int key() const { return m_key; }
    // A value of the opener's choosing, kept for it.
    void set_tag(int tag) { m_tag = tag; }
    int tag() const { return m_tag; }

signals:
    void confirm_sig();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void confirm();
    void cancel();

private:
    std::unique_ptr<Ui::QShortCutSetting> m_ui;
    QString m_text;
    // The form's request for a key, shown again when a key is refused.
    QString m_prompt;
    bool m_confirmed = false;
    bool m_done = false;
    int m_modifier = 0;
    int m_key = 0;
    int m_tag = 0;
};
