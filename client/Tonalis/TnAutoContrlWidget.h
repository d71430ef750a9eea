#pragma once

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class TnAutoContrlWidget;
}

// The strip below the main window's player rows: whether an auto-tune plug-in was found, the
// automatic-mode box and the box that hides the plug-in's host window. Drives the process-wide
// plug-in controller, which it creates.
class TnAutoContrlWidget : public QWidget {
    Q_OBJECT
public:
    explicit TnAutoContrlWidget(QWidget *parent = nullptr);
    ~TnAutoContrlWidget() override;

public slots:
    void set_status_enable(bool b, QString plugin_name);
    void auto_btn_clicked();
    void hide_btn_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<Ui::TnAutoContrlWidget> m_ui;
};
