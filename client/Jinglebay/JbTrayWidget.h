#pragma once

#include <QSystemTrayIcon>

#include <memory>

class JbTrayMenu;

// The tray icon: a single click brings the main window back (minium_sig(false) on the bus);
// the right button opens the menu.
class JbTrayWidget : public QSystemTrayIcon {
    Q_OBJECT

public:
    explicit JbTrayWidget(QObject *parent);
    ~JbTrayWidget() override;

    JbTrayMenu *menu() const { return m_menu.get(); }

public slots:
    void tray_double_click(QSystemTrayIcon::ActivationReason reason);

private:
    // A menu cannot have a QObject parent that is not a widget; the icon owns it instead.
    std::unique_ptr<JbTrayMenu> m_menu;
};
