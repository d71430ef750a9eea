#pragma once

#include <QMenu>

// The tray icon's menu: "关于" opens the about box, "退出" ends the program.
class JbTrayMenu : public QMenu {
    Q_OBJECT

public:
    explicit JbTrayMenu(QWidget *parent = nullptr);

public slots:
    void about_app();
    void quit_app();
};
