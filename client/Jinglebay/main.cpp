#include "HelperProcess.h"
#include "JbAppSetup.h"
#include "KoLocalDb.h"
#include "PlayFailureBox.h"
#include "QAnchorApp.h"
#include "QAssistantWidget.h"
#include "QEffectPlayer.h"
#include "QShortCutMgr.h"
#include "StoreFailureBox.h"
#include "TerminationSignals.h"

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QAnchorApp app(argc, argv);
    ko::platform::quit_on_termination_signals(&app);
    // The resources, the style sheet and the quit rule.
    jb_setup_application(app);
    // A second start ends here: nothing is sent to the running instance.
    if (app.isRunning())
        return 0;

    // The outcome is deliberately ignored: the board works without the helper.
    start_helper_process();
    KoLocalDb::set_path_provider(
        [&app] { return QByteArray::fromStdString(app.data_file_path()); });
    jb_tell_store_failure(*KoLocalDb::instance());
    jb_tell_unsaved_at_quit(*KoLocalDb::instance());
    jb_tell_play_failures(QEffectPlayer::instance());

    // Builds the tray icon and the board, and sends the effect-menu request.
    QAssistantWidget window;
    QShortCutMgr::instance();
    window.show();
    return app.exec();
}
