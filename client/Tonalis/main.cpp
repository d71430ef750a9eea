#include "HelperProcess.h"
#include "KoDeviceIdentity.h"
#include "KoHttpClient.h"
#include "KoTonalClientPolicy.h"
#include "QTnUserLoginWidget.h"
#include "QUpdateSkinWidget.h"
#include "TerminationSignals.h"
#include "TnAppSetup.h"
#include "TnLocalDb.h"
#include "TnStoreFailureBox.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    // No names set: the configuration folder is named after the executable.
    QApplication app(argc, argv);
    ko::platform::quit_on_termination_signals(&app);
    tn_setup_application(app);

    // The helper's outcome is deliberately ignored: the program works without it.
    start_helper_process();
    // Finds the adapter address once, before any request needs it.
    session_id();
    QUpdateSkinWidget skin_reload;

    TnLocalDb *store = TnLocalDb::instance();
    store->set_path(tn_store_path().toStdString());
    store->open();
    tn_tell_store_failure(*store);
    tn_tell_unsaved_at_quit(*store);
    // The client fills its cookie jar from the store, so it comes after the store is open.
    KoHttpClient::use_policy(std::make_unique<KoTonalClientPolicy>());
    KoHttpClient::instance();

    // Asks whether the user is still signed in and shows itself only when needed.
    QTnUserLoginWidget login;
    return app.exec();
}
