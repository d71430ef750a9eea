// The application style sheet: it parses, every image it names exists, and it paints the
// widgets it selects (checked on grabbed widgets).
#include "JbAppSetup.h"
#include "QWarningWidget.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

// Collects each warning or worse message while collect_messages is the installed handler;
// parses_without_warning clears it before each of its two checks.
QStringList g_messages;

void collect_messages(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Debug and info messages are dropped, so only warnings, critical and fatal messages count as
    // a complaint from the sheet parser.
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_messages.append(text);
}

QColor centre_colour(QWidget *widget)
{
    // The grab renders the widget with the application sheet applied; for a 60×26 widget the pixel
    // read is (30, 13).
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

} // namespace

class tst_jb_style : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void parses_without_warning();
    void named_images_load();
    void box_background();
    void fonts_by_selector();
    void backgrounds_by_object_name_data();
    void backgrounds_by_object_name();
};

void tst_jb_style::initTestCase()
{
    // The later tests build widgets without setting a sheet of their own, so they rely on this
    // call leaving the sheet on qApp.
    jb_setup_application(*qApp);
    QVERIFY(!jb_style_sheet().isEmpty());
    QCOMPARE(qApp->styleSheet(), jb_style_sheet());
}

void tst_jb_style::parses_without_warning()
{
    // Qt parses the application sheet when it first styles a widget, and reports a sheet it
    // cannot parse only then; it keeps quiet about the rest.
    g_messages.clear();
    // The earlier handler is kept and put back after each block, so QTest's own logging works
    // again afterwards.
    const QtMessageHandler previous = qInstallMessageHandler(collect_messages);
    {
        // Setting the sheet again gives the parse a fresh start; the widgets below are scoped so
        // they are gone before the handler is restored, and grab() forces them to be styled.
        qApp->setStyleSheet(jb_style_sheet());
        QWarningWidget box;
        QComboBox combo;
        combo.setObjectName(QStringLiteral("device_combo"));
        combo.addItem(QStringLiteral("x"));
        box.grab();
        combo.grab();
    }
    qInstallMessageHandler(previous);
    QVERIFY2(g_messages.isEmpty(), qPrintable(g_messages.join(QLatin1Char('\n'))));

    // The handler does catch the parser's complaint.
    qInstallMessageHandler(collect_messages);
    {
        // An unclosed brace: if this produces a message, the empty list in the first check means
        // the real sheet truly parsed.
        qApp->setStyleSheet(QStringLiteral("QWidget { color: red; "));
        QWidget widget;
        widget.grab();
    }
    qInstallMessageHandler(previous);
    // Puts the real sheet back so the tests that follow are painted with it.
    qApp->setStyleSheet(jb_style_sheet());
    QVERIFY(!g_messages.isEmpty());
}

void tst_jb_style::named_images_load()
{
    // Qt draws nothing, silently, for a url() it cannot load.
    QStringList images;
    // Captures the text inside url( … ), without surrounding spaces, up to the first space or
    // closing parenthesis.
    const QRegularExpression url(QStringLiteral(R"(url\(\s*([^)\s]+)\s*\))"));
    auto it = url.globalMatch(jb_style_sheet());
    while (it.hasNext())
        images.append(it.next().captured(1));
    // The tray's images, named in code.
    for (const char *name : { "1.png", "about.png", "quit.png" })
        images.append(QStringLiteral(":/Jinglebay/Resources/") + QLatin1String(name));
    for (const QString &image : qAsConst(images)) {
        QVERIFY2(image.startsWith(QLatin1String(":/Jinglebay/Resources/")), qPrintable(image));
        QVERIFY2(!QImage(image).isNull(), qPrintable(image));
    }

    // And no artwork lies unused: every normal image has its hover twin in the sheet.
    QStringList named;
    for (const QString &image : qAsConst(images))
        named.append(image.section(QLatin1Char('/'), -1));
    named.removeDuplicates();
    named.sort();
    // Fails both for a png in the resources that nothing names and for a named image missing from
    // them.
    QCOMPARE(named,
        QDir(QStringLiteral(":/Jinglebay/Resources")).entryList({ QStringLiteral("*.png") }));
}

void tst_jb_style::box_background()
{
    // The box is translucent; only its own PE_Widget painting shows the sheet's background.
    QWarningWidget box;
    box.resize(281, 129);
    const QImage image = box.grab().toImage();
    // Both points lie inside the box, one near a corner and one near the top centre, so they show
    // the painted background.
    QCOMPARE(image.pixelColor(3, 3), QColor(0x2F, 0x45, 0x5E));
    QCOMPARE(image.pixelColor(140, 2), QColor(0x2F, 0x45, 0x5E));
}

void tst_jb_style::fonts_by_selector()
{
    QWarningWidget box;
    // ensurePolished applies the sheet's selectors now, so font and palette reflect it without
    // showing the widget.
    box.ensurePolished();
    box.msg_title()->ensurePolished();
    box.msg_label()->ensurePolished();
    box.confirm_btn()->ensurePolished();
    QCOMPARE(box.msg_title()->font().pointSize(), 11);
    QCOMPARE(box.msg_label()->font().pointSize(), 8);
    QCOMPARE(box.confirm_btn()->font().pointSize(), 8);
    QCOMPARE(box.msg_label()->palette().color(QPalette::WindowText), QColor(0xF9, 0xF9, 0xF9));
}

void tst_jb_style::backgrounds_by_object_name_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("main panel") << "QWidget"
                                << "main_w" << QColor(0x2F, 0x45, 0x5E);
    QTest::newRow("shortcut label") << "QLabel"
                                    << "short_cut_label" << QColor(0x4D, 0x8B, 0x99);
    QTest::newRow("device list") << "QComboBox"
                                 << "device_combo" << QColor(0x2F, 0x40, 0x56);
    QTest::newRow("box button") << "QWarningWidget QPushButton"
                                << "confirm_btn" << QColor(0x39, 0x53, 0x71);
}

void tst_jb_style::backgrounds_by_object_name()
{
    QFETCH(QString, kind);
    QFETCH(QString, name);
    QFETCH(QColor, colour);

    QWarningWidget box;
    QWidget *widget = nullptr;
    std::unique_ptr<QWidget> owned;
    // A row whose kind matches none of these, such as the box button, owns nothing and is looked
    // up among the box's children instead.
    if (kind == QLatin1String("QWidget"))
        owned = std::make_unique<QWidget>();
    else if (kind == QLatin1String("QLabel"))
        owned = std::make_unique<QLabel>();
    else if (kind == QLatin1String("QComboBox"))
        owned = std::make_unique<QComboBox>();
    if (owned) {
        owned->setObjectName(name);
        owned->resize(60, 26);
        widget = owned.get();
    } else {
        // findChild gives null when no child has that object name, which the QVERIFY below
        // reports.
        widget = box.findChild<QWidget *>(name);
    }
    QVERIFY(widget);
    QCOMPARE(centre_colour(widget), colour);
}

QTEST_MAIN(tst_jb_style)
#include "tst_jb_style.moc"
