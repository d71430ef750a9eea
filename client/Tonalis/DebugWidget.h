#pragma once

#include <QWidget>

#include <memory>

class TnPluginControl;
namespace Ui {
class DebugWidget;
}

// A developer's window for the plug-in control: shows the mouse position while a button is
// held, in window and in screen coordinates, and hands a typed key text to a controller of its
// own. Nothing in the program opens it.
class DebugWidget : public QWidget {
    Q_OBJECT
public:
    explicit DebugWidget(QWidget *parent = nullptr);
    ~DebugWidget() override;

protected:
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void send_msg();
    void send_vk_msg(int cnt);

private:
    std::unique_ptr<Ui::DebugWidget> m_ui;
    TnPluginControl *m_control = nullptr;
};
