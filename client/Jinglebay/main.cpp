#include "JbAppSetup.h"
#include "JbHelperProcess.h"
#include "JbTrayWidget.h"
#include "KoLocalDb.h"
#include "QAnchorApp.h"
#include "QAnchorSigBus.h"
#include "QFramelessWidget.h"

int main(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QAnchorApp app(argc, argv);
    Q_INIT_RESOURCE(Jinglebay);
    jb_setup_application(app);
    // A second start ends here: nothing is sent to the running instance.
    if (app.isRunning())
        return 0;

    start_helper_process();
    KoLocalDb::set_path_provider(
        [&app] { return QByteArray::fromStdString(app.data_file_path()); });
    KoLocalDb::instance();

    // Placeholder main window: the tray icon and the bus's show/hide, until the board lands.
    QFramelessWidget window;
    window.resize(400, 300);
    auto *panel = new QWidget(&window);
    panel->setObjectName(QStringLiteral("main_w"));
    panel->resize(window.size());
    new JbTrayWidget(&window);
    QObject::connect(
        QAnchorSigBus::instance(), &QAnchorSigBus::minium_sig, &window, [&window](bool hide) {
            window.setVisible(!hide);
            if (!hide)
                window.activateWindow();
        });
    window.show();
    return app.exec();
}
