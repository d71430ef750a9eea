#pragma once

#include <QSystemTrayIcon>

#include <memory>

class TnTrayMenu;

// The program's tray icon, shown as soon as it is made, with TnTrayMenu as its context menu.
// Activating the icon does nothing.
class TnTrayWidget : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit TnTrayWidget(QObject *parent = nullptr);
    ~TnTrayWidget() override;

    TnTrayMenu *tray_menu() const { return m_menu.get(); }

private:
    // A top-level menu has no parent widget to go with; it goes with the icon.
    std::unique_ptr<TnTrayMenu> m_menu;
};
