#include "QAnchorApp.h"

#include "KoDataFilePath.h"
#include "SingleInstanceLock.h"

#include <QProcess>

QAnchorApp::QAnchorApp(int &argc, char **argv)
    : QApplication(argc, argv)
    // JINGLEBAY_INSTANCE names a separate set of instances (tests, the demo); unset in normal use.
    , m_instance_lock(std::make_unique<ko::platform::SingleInstanceLock>(
          QStringLiteral("tonecrate_anchor"), qEnvironmentVariable("JINGLEBAY_INSTANCE")))
{ }

QAnchorApp::~QAnchorApp() = default;

bool QAnchorApp::isRunning() const
{
    return m_instance_lock->other_holder();
}

std::string QAnchorApp::data_file_path() const
{
    return ::data_file_path(QProcess::systemEnvironment()).toStdString();
}
