#pragma once

#include <QObject>
#include <QString>

// Process-wide signal bus through which the board's widgets, the player and the shortcut manager
// talk. It belongs to the thread of its first instance() call, which must be the GUI thread:
// emissions from the audio threads are then queued to it.
class QAnchorSigBus : public QObject {
    Q_OBJECT

public:
    static QAnchorSigBus *instance();

signals:
    void effect_table_change(int table_index);
    void effect_add_common(QString md5);
    void effect_del_common(QString md5);
    void shortcut_enable_sig(bool b);
    void playing_sig(QString md5, bool b);
    void minium_sig(bool);

private:
    QAnchorSigBus() = default;
};
