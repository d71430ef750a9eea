#pragma once

#include <QString>
#include <QWidget>

#include <array>
#include <memory>

namespace Ui {
class QControlWidget;
}

// The player bar at the bottom of the main window: play/pause and stop (each with a
// system-wide shortcut set by a right press on the button), the volume, the switch for every
// shortcut of the program and the output device. It restores these from the settings while
// it is built and stores every change at once. While another program holds the store so that
// the settings cannot be read, it shows the defaults and plays on the first device without
// storing any of it, and restores the settings once the store can be read.
class QControlWidget : public QWidget {
    Q_OBJECT

public:
    explicit QControlWidget(QWidget *parent = nullptr);
    ~QControlWidget() override;

public slots:
    // The shortcut switch: a check-box state (0 off, 2 on), or 0/1 from the main window.
    void shortcut_enabled(int st);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private slots:
    void current_volume_changed(int v);
    void shortcut_widget_close();
    void player_status(QString md5, bool b);
    void store_readable();

private:
    // What the shortcut dialog's tag holds: which button opened it.
    enum DialogTag { play_pause_tag = 1, stop_tag = 2 };

    // A button that carries a shortcut: its dialog's tag and the settings that store its pair.
    struct ShortcutButton {
        QWidget *button;
        DialogTag tag;
        const char *modifier_setting;
        const char *key_setting;
        int modifier() const;
        int key() const;
    };
    std::array<ShortcutButton, 2> shortcut_buttons() const;

    void fill_device_list();
    void restore_settings();
    void set_button_hotkey(QWidget *button, int modifier, int key);

    std::unique_ptr<Ui::QControlWidget> m_ui;
    // False while the settings could not be read.
    bool m_settings_known = false;
    bool m_restore_deferred = false;
};
