#pragma once

#include "TnWindowDrag.h"

#include <QWidget>

#include <memory>

namespace Ui {
class TnMessageBoxWidget;
}
class QTimer;

// A small frameless tool box with a title picture, a title line, a detail text and one button
// "好 的": kind 1 is the error box (at most one at a time, reached through error_box()), kind 2
// the about box; any other kind has no title picture. Every box closes itself 30 s after it was
// built (not after it was shown) and deletes itself on close. Callers fill both texts and show
// it; the box never raises itself.
class TnMessageBoxWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int auto_close_ms = 30000;

    explicit TnMessageBoxWidget(int kind, QWidget *parent = nullptr);
    ~TnMessageBoxWidget() override;

    // The open error box, or a new one (kind 1, no parent) when none is open. A reused box
    // keeps counting from its own construction.
    static TnMessageBoxWidget *error_box();

    // Both texts are shown as plain text: they often come from the server.
    void set_title_text(const QString &text);
    void set_detail_text(const QString &text);
    // Stores the kind; 1 and 2 put their picture on the title area, others leave it as it is.
    void set_title_image(int kind);
    int kind() const { return m_kind; }

signals:
    void message_box_close();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    std::unique_ptr<Ui::TnMessageBoxWidget> m_ui;
    TnWindowDrag m_drag;
    int m_kind;
    QTimer *m_timer = nullptr;
};
