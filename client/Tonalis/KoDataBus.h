#pragma once

#include "TnAppInfoMetaType.h"

#include <QObject>
#include <QString>

class KoCommandReceiver;

// Process-wide signal bus joining the watcher thread, the plug-in controller, the main window and
// the client. It belongs to the thread of its first instance() call, which must be the GUI thread:
// emissions from the watcher thread are then queued to the receivers there.
class KoDataBus : public QObject {
    Q_OBJECT

public:
    static KoDataBus *instance();

signals:
    // A receiver is going away: the client withdraws its requests.
    void remove_http_receiver(KoCommandReceiver *receiver);
    // Whether a plug-in window was found, and its short name ("5", "6", "auto tune"; "" if not).
    void tonal_plugin_enable(bool found, QString name);
    // A player shows a new song, or its row was clicked to ask again. Records are never freed.
    void app_change_signal(TnAppInfo *app);

private:
    KoDataBus();
};
