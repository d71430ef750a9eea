#pragma once

#include <QApplication>

#include <memory>
#include <string>

namespace ko::platform {
class SingleInstanceLock;
}

// Jinglebay's application object: one running instance per user under the identifier
// "tonecrate_anchor", decided when it is constructed whatever the environment (only
// JINGLEBAY_INSTANCE, when set, makes a separate set of instances), and the database path.
class QAnchorApp : public QApplication {
    Q_OBJECT

public:
    QAnchorApp(int &argc, char **argv);
    ~QAnchorApp() override;

    // True when another instance already runs. Nothing is sent to it.
    bool isRunning() const;

    // Full path of the database file as UTF-8: <APPDATA>/koanchor/cache.db, the folder created
    // when missing (see KoDataFilePath.h for a missing APPDATA).
    std::string data_file_path() const;

private:
    std::unique_ptr<ko::platform::SingleInstanceLock> m_instance_lock;
};
