#include <QApplication>

// Placeholder entry point until the start-up sequence lands.
int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(Tonalis);
    QApplication application(argc, argv);
    return 0;
}
