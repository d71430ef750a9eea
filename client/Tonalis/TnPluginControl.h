#pragma once

#include "KeyScale.h"

#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointF>
#include <QString>

class QTimer;

// Drives an auto-tune plug-in window from outside: finds it by its window class, clicks its
// scale selector and picks the scale with Down and Enter (or a mouse move), then does the same
// for the key. Looks for the plug-in every 2000 ms and announces the result on
// KoDataBus::tonal_plugin_enable; hides and restores the plug-in's top-level window.
// Everything runs on the GUI thread.
class TnPluginControl : public QObject {
    Q_OBJECT
public:
    // The process-wide controller, made on first use and never destroyed.
    static TnPluginControl *instance();
    explicit TnPluginControl(QObject *parent = nullptr);

    void set_auto_mode(bool on);
    bool auto_mode() const { return m_auto_mode; }
    // Flips the density scaling of the click points and returns the new state.
    bool toggle_dpi_scaling();

    // Shows again the top-level window that show_plugin(false) hid, if any, even when the
    // plug-in is gone; nothing else. Takes no lock, so the receivers of a detection's
    // announcement may call it; the program calls it at quit.
    void restore_hidden_plugin();

public slots:
    // Applies a key text such as "C Major" to the plug-in, in automatic mode only.
    void update_key_string(QString kn);
    // false hides the plug-in's top-level window, true restores it.
    void show_plugin(bool b);

private slots:
    void dect_plugin();

private:
    void find_plugin_window(quint64 parent, int depth);
    void set_plugin_type(int type);
    void apply_key(int scale_index, int key_index);
    void click_scale_point(int count);
    void move_after_click();
    void click_key_point(int count);
    void press_down(int count);
    void click_at(const QPointF &point);
    void post(quint32 message, quint64 wparam, qint64 lparam, bool report);
    float factor() const;

    quint64 m_plugin_window = 0;
    QMap<QString, int> m_scales;
    QMap<QString, int> m_keys;
    QTimer *m_timer = nullptr;
    QMutex m_mutex;
    bool m_auto_mode = false;
    bool m_dpi_scaling = true;
    QPointF m_scale_point;
    QPointF m_key_point;
    int m_plugin_type = 0;
    bool m_keyboard = true;
    // The top-level window that show_plugin(false) hid; 0 when none is hidden.
    quint64 m_hidden_root = 0;
};
