#pragma once

#include <QMenu>
#include <QPointer>

class TnMessageBoxWidget;

// The tray icon's menu: "电音失效" flips the density scaling of the plug-in's click points (in
// automatic mode only), "关于" shows the about box (one at a time), "退出" forgets the signed-in
// user and ends the program (when the store cannot forget the user, once the store's failure box
// that says so has closed).
class TnTrayMenu : public QMenu {
    Q_OBJECT
public:
    explicit TnTrayMenu(QWidget *parent = nullptr);

    // The open about box, or null.
    TnMessageBoxWidget *about_box() const;

private slots:
    void tonal_plugin_dpi();
    void about_app();
    void quit_app();
    void about_close();

private:
    // Guarded as well: the box deletes itself when it closes.
    QPointer<TnMessageBoxWidget> m_about_box;
};
