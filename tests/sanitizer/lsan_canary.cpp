// Leaks one 4 KiB block from a slot that Qt's event loop runs (offscreen, as the widget tests
// run), then ends normally. Under LeakSanitizer, with the project's suppressions, the report must
// name the slot: a suppression that matches Qt's event loop would hide every leak in our own
// slots, lambdas and timers.
#include <QApplication>
#include <QObject>
#include <QTimer>

#include <cstring>

class Canary : public QObject {
    Q_OBJECT

public slots:
    void leak_from_slot()
    {
        char *block = new char[4096];
        std::memset(block, 0x5a, 4096);
        // Keep the compiler from dropping the allocation, then lose the only pointer.
        s_sink = block;
        s_sink = nullptr;
        QCoreApplication::quit();
    }

private:
    static char *volatile s_sink;
};

char *volatile Canary::s_sink = nullptr;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Canary canary;
    QTimer::singleShot(0, &canary, SLOT(leak_from_slot()));
    return app.exec();
}

#include "lsan_canary.moc"
