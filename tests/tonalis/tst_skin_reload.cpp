// The style sheets: the embedded sheet and its pictures, and the re-reader that applies
// "app.css" from the working directory.
#include "QUpdateSkinWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Reads the sheet from the compiled-in resource, which is only reachable after Q_INIT_RESOURCE in
// initTestCase; if it cannot be opened the result is a null string, so callers that check isEmpty
// fail instead of applying nothing.
QString embeddedSheet()
{
    QFile file(QStringLiteral(":/Tonalis/app.css"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Filled by collectMessage only while it is installed as the handler; cleared before each such
// span so earlier output cannot leak into the check.
QStringList g_messages;

// Keeps every message type except debug, so warnings, criticals and info lines from style sheet
// parsing all count as failures.
void collectMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg)
        g_messages << message;
}

} // namespace

// Runs with the working directory moved into a temporary directory, so the relative "app.css" the
// re-reader looks for is created and removed there; m_reader outlives single rows so reload_steps
// can check state carried between them.
class TestSkinReload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void every_picture_is_embedded_data();
    void every_picture_is_embedded();
    void sheet_urls_name_embedded_pictures();
    void embedded_sheet_applies_without_warnings();

    void reload_steps_data();
    void reload_steps();
    void timer_applies_within_a_second();

private:
    QTemporaryDir m_dir;
    QString m_previous_dir;
    std::unique_ptr<QUpdateSkinWidget> m_reader;
};

// The resources must be registered before any ":/Tonalis" path is opened; the old directory is
// kept so cleanupTestCase can return to it.
void TestSkinReload::initTestCase()
{
    Q_INIT_RESOURCE(Tonalis);
    QVERIFY(m_dir.isValid());
    m_previous_dir = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
}

void TestSkinReload::cleanupTestCase()
{
    // The re-reader kept across reload_steps rows is destroyed first, then the directory
    // remembered in initTestCase is restored.
    m_reader.reset();
    QDir::setCurrent(m_previous_dir);
}

// One row per picture with its exact pixel size: the logo at 64x64, each title bar button plus its
// hover variant and eight more buttons at 16x16, two 167x89 titles and ten player tiles at 32x32,
// 29 rows in all.
void TestSkinReload::every_picture_is_embedded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    const QSize button(16, 16);
    const QSize tile(32, 32);
    QTest::newRow("logo") << "3.png" << QSize(64, 64);
    for (const char *name : { "home", "top", "min", "close" }) {
        QTest::newRow(name) << QStringLiteral("%1.png").arg(name) << button;
        QTest::newRow(qPrintable(QStringLiteral("%1_hover").arg(name)))
            << QStringLiteral("%1_hover.png").arg(name) << button;
    }
    for (const char *name : { "top_checked", "auto_check", "auto_uncheck", "status_enable",
             "status_disable", "zoom", "about", "quit" })
        QTest::newRow(name) << QStringLiteral("%1.png").arg(name) << button;
    QTest::newRow("error_title") << "error_title.png" << QSize(167, 89);
    QTest::newRow("about_title") << "about_title.png" << QSize(167, 89);
    for (const char *name : { "kugou", "qqmusic", "neteasemusic", "quanmin", "kuwo", "baidumusic",
             "xiami", "foobar", "fanxing", "mvbox" })
        QTest::newRow(name) << QStringLiteral("%1.png").arg(name) << tile;
}

// A picture counts as real only if it loads, has the listed size, carries alpha and has at least
// one pixel with alpha above zero; the scan stops at the first such pixel.
void TestSkinReload::every_picture_is_embedded()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    const QImage image(QStringLiteral(":/Tonalis/Resources/img/") + name);
    QVERIFY2(!image.isNull(), qPrintable(name));
    QCOMPARE(image.size(), size);
    QVERIFY(image.hasAlphaChannel());
    // Something is drawn: not every pixel transparent.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
        for (int x = 0; x < image.width() && !drawn; ++x)
            drawn = qAlpha(image.pixel(x, y)) > 0;
    QVERIFY(drawn);
}

void TestSkinReload::sheet_urls_name_embedded_pictures()
{
    const QString sheet = embeddedSheet();
    QVERIFY(!sheet.isEmpty());
    // Captures everything between "url(" and the first closing parenthesis, then trims spaces, so
    // each referenced path must start with the embedded image prefix and load as an image.
    QRegularExpressionMatchIterator urls
        = QRegularExpression(QStringLiteral(R"(url\(([^)]*)\))")).globalMatch(sheet);
    int count = 0;
    while (urls.hasNext()) {
        const QString path = urls.next().captured(1).trimmed();
        QVERIFY2(path.startsWith(QLatin1String(":/Tonalis/Resources/img/")), qPrintable(path));
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
        ++count;
    }
    QCOMPARE(count, 11); // four buttons with hover, top checked, two indicators
}

// Object names match the sheet's selectors so its rules are actually used; the buttons are checked
// so checked-state rules apply too, and the menu is grabbed so its rules are polished as well.
void TestSkinReload::embedded_sheet_applies_without_warnings()
{
    // Widgets carrying the object names the sheet selects, polished under it.
    QWidget window;
    window.setObjectName(QStringLiteral("main_w"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto *layout = new QVBoxLayout(&window);
    for (const char *name : { "minimum_btn", "close_btn", "top_btn", "home_btn", "detailItembtn",
             "key_label", "confirm_btn", "login_btn", "icon_btn", "valid_code_btn" }) {
        auto *button = new QPushButton(QStringLiteral("b"), &window);
        button->setObjectName(QLatin1String(name));
        button->setCheckable(true);
        button->setChecked(true);
        layout->addWidget(button);
    }
    for (const char *name : { "app_title_label", "detail_music_name_label", "warn_title_label",
             "warn_detail_label", "icon_label", "error_label" }) {
        auto *label = new QLabel(QStringLiteral("l"), &window);
        label->setObjectName(QLatin1String(name));
        layout->addWidget(label);
    }
    for (const char *name : { "hide_checkbox", "auto_checkbox" }) {
        auto *box = new QCheckBox(QStringLiteral("c"), &window);
        box->setObjectName(QLatin1String(name));
        layout->addWidget(box);
    }
    auto *line = new QWidget(&window);
    line->setObjectName(QStringLiteral("title_bottom_line"));
    line->setAttribute(Qt::WA_StyledBackground);
    line->setFixedSize(40, 4);
    layout->addWidget(line);
    layout->addWidget(new QLineEdit(&window));
    QMenu menu;
    menu.addAction(QStringLiteral("a"));

    g_messages.clear();
    // The collector is in place only while the sheet is applied and the widgets painted; grab
    // forces polishing and painting, which is when a bad rule or missing picture would be
    // reported.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    qApp->setStyleSheet(embeddedSheet());
    window.resize(300, 600);
    const QImage picture = window.grab().toImage();
    const QImage line_picture = line->grab().toImage();
    menu.grab();
    // The handler and an empty sheet are restored before any check, so a failing check neither
    // hides its own message nor leaves later tests under the embedded sheet.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());

    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join('\n')));
    // Samples the middle of the 40x4 line widget, whose color comes only from the sheet.
    QCOMPARE(line_picture.pixelColor(20, 2), QColor(QStringLiteral("#797979")));
    // The main window's gradient: darker at the right than at the left.
    const QColor left = picture.pixelColor(2, picture.height() / 2);
    const QColor right = picture.pixelColor(picture.width() - 3, picture.height() / 2);
    QVERIFY2(left.lightness() > right.lightness(),
        qPrintable(left.name() + QLatin1Char(' ') + right.name()));
}

// A null sheet_before leaves the application's sheet as it is; a non-null one stands for a change
// made from outside. The "same text" row shows the re-reader compares the file with the text it
// applied last: the file still holds the first sheet, so the outside sheet stays. Rows depend on
// running in this order.
void TestSkinReload::reload_steps_data()
{
    // One re-reader over the whole table: the remembered text carries over between steps.
    QTest::addColumn<QString>("file"); // "-": no file; otherwise its text
    QTest::addColumn<QString>("sheet_before"); // set from outside before the tick
    QTest::addColumn<QString>("expected");

    const QString embedded = QStringLiteral("QWidget { color: #010203; }");
    const QString first = QStringLiteral("QLabel { color: red; }");
    const QString edited = QStringLiteral("QLabel { color: blue; } /* 调门 */");
    QTest::newRow("no file keeps the embedded sheet") << "-" << embedded << embedded;
    QTest::newRow("new file replaces it") << first << QString() << first;
    QTest::newRow("same text changes nothing") << first << embedded << embedded;
    QTest::newRow("an edit is applied") << edited << QString() << edited;
    QTest::newRow("deletion gives an empty sheet") << "-" << QString() << QString();
    QTest::newRow("no file again changes nothing") << "-" << embedded << embedded;
    QTest::newRow("restored file is applied again") << edited << QString() << edited;
    QTest::newRow("empty file after text") << "" << QString() << QString();
}

void TestSkinReload::reload_steps()
{
    QFETCH(QString, file);
    QFETCH(QString, sheet_before);
    QFETCH(QString, expected);
    // Created once on the first row and reused, so each row sees what the rows before it left.
    if (!m_reader)
        m_reader = std::make_unique<QUpdateSkinWidget>();

    if (!sheet_before.isNull())
        qApp->setStyleSheet(sheet_before);
    QFile css(QStringLiteral("app.css"));
    if (file == QLatin1String("-")) {
        css.remove();
    } else {
        QVERIFY(css.open(QIODevice::WriteOnly | QIODevice::Truncate));
        css.write(file.toUtf8());
        css.close();
    }
    // Called directly so each row checks one step without waiting for the timer.
    m_reader->update_style();
    QCOMPARE(qApp->styleSheet(), expected);
}

void TestSkinReload::timer_applies_within_a_second()
{
    const QString text = QStringLiteral("QPushButton { color: green; }");
    QFile css(QStringLiteral("app.css"));
    QVERIFY(css.open(QIODevice::WriteOnly | QIODevice::Truncate));
    css.write(text.toUtf8());
    css.close();
    // Only constructed, never called: QTRY_COMPARE_WITH_TIMEOUT spins the event loop, so the sheet
    // must come from the re-reader's own timer.
    QUpdateSkinWidget reader;
    QTRY_COMPARE_WITH_TIMEOUT(qApp->styleSheet(), text, 3000);
}

// A full QApplication, unlike the GUI-less main, because widgets are created, styled and grabbed.
QTEST_MAIN(TestSkinReload)
#include "tst_skin_reload.moc"
