// The small helpers: eliding label texts, the density factor, APPDATA and the temporary folder.
#include "SimulatedDesktop.h"
#include "TnUtilities.h"
#include "TnWidgetUtilities.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QToolTip>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Qt Test runs each private slot as one test; a slot whose name ends in _data fills the rows that
// the slot of the same name without that ending is then run once for, fetching each column by
// name.
class TestTonalisUtilities : public QObject {
    Q_OBJECT

private slots:
    void elide_text_data();
    void elide_text();
    void elide_follows_the_label_width();
    void elided_tool_tip_shows_text_as_written_data();
    void elided_tool_tip_shows_text_as_written();
    void drop_shadow();

    void dpi_factor_data();
    void dpi_factor();

    void appdata_path_data();
    void appdata_path();

    void temp_dir_is_private_and_stable();
    void temp_dir_refuses_a_foreign_folder_data();
    void temp_dir_refuses_a_foreign_folder();
};

namespace {
// Tests that follow expect this to be cut at 80 and at 200 pixels wide but to fit whole at 2000.
const QString kLong = QStringLiteral("A rather long song title - by a singer with a long name");
}

void TestTonalisUtilities::elide_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("cut");
    QTest::newRow("fits") << QStringLiteral("Short") << 300 << false;
    QTest::newRow("cut") << kLong << 80 << true;
    QTest::newRow("empty") << QString() << 50 << false;
    // The tags and the entity count as literal characters, and 400 pixels is wide enough for all
    // of them.
    QTest::newRow("markup shown literally")
        << QStringLiteral("<b>Bold</b> &amp; <i>x</i>") << 400 << false;
    QTest::newRow("markup cut") << QStringLiteral("<img src=x><b>Song name that is long</b>") << 60
                                << true;
}

void TestTonalisUtilities::elide_text()
{
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(bool, cut);
    // A fixed width, so the width that elide_text reads off the label is exactly the row's width.
    QLabel label;
    label.setFixedWidth(width);

    // The leading :: picks the free function over this test slot of the same name.
    const QString shown = ::elide_text(text, &label);

    QCOMPARE(label.text(), shown);
    QCOMPARE(label.toolTip(), text); // always the whole text
    QCOMPARE(label.textFormat(), Qt::PlainText);
    const QFontMetrics metrics(label.font());
    if (cut) {
        QVERIFY(shown != text);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        // Apart from the trailing ellipsis (U+2026), what is shown is a prefix of the text, so the
        // cut is always at the end.
        QVERIFY(text.startsWith(shown.chopped(1)));
        QVERIFY(metrics.horizontalAdvance(shown) <= width);
    } else {
        QCOMPARE(shown, text);
    }
    // Shown as written: markup takes the room of its characters, it is not rendered.
    QVERIFY(label.sizeHint().width() >= metrics.horizontalAdvance(shown));
}

void TestTonalisUtilities::elide_follows_the_label_width()
{
    QLabel label;
    // Resized rather than fixed, so that the label can grow and shrink below.
    label.resize(80, 20);
    const QString narrow = ::elide_text(kLong, &label);
    QVERIFY(narrow.size() < kLong.size());

    // Grown: more of the text, then all of it.
    label.resize(200, 20);
    // Only the label is passed, so the whole text must come back from its tool tip; that is how a
    // label cut once can grow back to all of it.
    const QString wider = elide_from_tooltip(&label);
    QVERIFY(wider.size() > narrow.size());
    QVERIFY(wider.size() < kLong.size());
    label.resize(2000, 20);
    QCOMPARE(elide_from_tooltip(&label), kLong);
    QCOMPARE(label.toolTip(), kLong);

    // Shrunk: less again.
    label.resize(80, 20);
    // The same width gives the same cut as the first call, so the result depends only on the text
    // and the width, not on earlier cuts.
    QCOMPARE(elide_from_tooltip(&label), narrow);
    QCOMPARE(label.toolTip(), kLong);
}

void TestTonalisUtilities::elided_tool_tip_shows_text_as_written_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << QStringLiteral("Song - Singer");
    QTest::newRow("tags") << QStringLiteral("<b>Bold</b> <img src=x> tail");
    QTest::newRow("entity") << QStringLiteral("a &lt; b & c");
    QTest::newRow("two lines") << QStringLiteral("<i>one</i>\ntwo");
}

// The tool tip that the label shows when the mouse rests on it reads exactly as the text.
void TestTonalisUtilities::elided_tool_tip_shows_text_as_written()
{
    QFETCH(QString, text);
    QLabel label;
    // Narrow enough that each row is cut, so the whole text reaches the user only through the tool
    // tip.
    label.resize(40, 20);
    ::elide_text(text, &label);
    label.show();
    // The tool tip is only shown for a widget that is on screen, so the test waits until the
    // window is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&label));

    // A help event as the mouse would send it, carrying the same point in local and in global
    // coordinates.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&label, &help);
    QLabel *tip = nullptr;
    // QTRY_VERIFY retries while the event loop runs, until the tool tip window appears; it is
    // found by its Qt class name, QTipLabel.
    QTRY_VERIFY((tip = [] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QTipLabel") && widget->isVisible())
                return qobject_cast<QLabel *>(widget);
        }
        return static_cast<QLabel *>(nullptr);
    }()));
    QString shown = tip->text();
    // When Qt would render the tip as rich text, it is compared as the user sees it; it then
    // matches only if the markup in the text was escaped.
    if (Qt::mightBeRichText(shown)) {
        QTextDocument rendered;
        rendered.setHtml(shown);
        shown = rendered.toPlainText();
    }
    QCOMPARE(shown, text);
    // Hidden so that no tip is left over for the next row.
    QToolTip::hideText();
}

void TestTonalisUtilities::drop_shadow()
{
    QWidget widget;
    add_drop_shadow(&widget);
    auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(widget.graphicsEffect());
    QVERIFY(shadow);
    QCOMPARE(shadow->parent(), &widget);
    QCOMPARE(shadow->offset(), QPointF(5, 5));
    QCOMPARE(shadow->color(), QColor(0, 0, 0, 50));
    QCOMPARE(shadow->blurRadius(), 5.0);
}

void TestTonalisUtilities::dpi_factor_data()
{
    // Rows sit on both edges of each step: up to 96 gives 1, 97 to 120 gives 1.25, 121 to 144
    // gives 1.5, 145 to 192 gives 2, and above 192 gives 1 again.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<float>("factor");
    QTest::newRow("72") << 72 << 1.0f;
    QTest::newRow("96") << 96 << 1.0f;
    QTest::newRow("97") << 97 << 1.25f;
    QTest::newRow("120") << 120 << 1.25f;
    QTest::newRow("121") << 121 << 1.5f;
    QTest::newRow("144") << 144 << 1.5f;
    QTest::newRow("145") << 145 << 2.0f;
    QTest::newRow("168") << 168 << 2.0f;
    QTest::newRow("192") << 192 << 2.0f;
    QTest::newRow("193") << 193 << 1.0f; // above 192 falls back to 1
    QTest::newRow("240") << 240 << 1.0f;
}

void TestTonalisUtilities::dpi_factor()
{
    QFETCH(int, dpi);
    QFETCH(float, factor);
    // ::dpi_factor reads the logical DPI from whatever desktop is installed, here one set to the
    // row's value.
    ko::platform::SimulatedDesktop desktop;
    desktop.setLogicalDpi(dpi);
    ko::platform::setDesktop(&desktop);
    const float result = ::dpi_factor();
    // Uninstalled before comparing, because a failing QCOMPARE returns at once and would leave a
    // pointer to this stack object installed.
    ko::platform::setDesktop(nullptr);
    QCOMPARE(result, factor);
}

void TestTonalisUtilities::appdata_path_data()
{
    // Variables put into the real environment in this order (later ones land after earlier
    // ones in it).
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("expected");
    QTest::newRow("APPDATA") << QStringList { "APPDATA=/data/roaming" } << "/data/roaming";
    QTest::newRow("AppData") << QStringList { "AppData=/data/mixed" } << "/data/mixed";
    QTest::newRow("absent") << QStringList {} << QString();
    // The AppData spelling is put in first, so it is the earlier entry in the environment, and it
    // wins.
    QTest::newRow("two entries: the first counts")
        << QStringList { "AppData=/data/first", "APPDATA=/data/second" } << "/data/first";
    // An empty value gives the same empty result as no variable at all.
    QTest::newRow("empty value") << QStringList { "APPDATA=" } << QString();
}

void TestTonalisUtilities::appdata_path()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, expected);
    // All three spellings are cleared first, so that nothing from the machine running the test
    // leaks into a row.
    for (const char *name : { "APPDATA", "AppData", "appdata" })
        qunsetenv(name);
    for (const QString &variable : variables) {
        // Split at the first '=' only, so a value may itself contain '='.
        const int equals = variable.indexOf(QLatin1Char('='));
        qputenv(qPrintable(variable.left(equals)), variable.mid(equals + 1).toUtf8());
    }
    const QString result = ::appdata_path();
    // Removed again before comparing, so a failure leaves the environment as it was.
    for (const QString &variable : variables)
        qunsetenv(qPrintable(variable.left(variable.indexOf(QLatin1Char('=')))));
    QCOMPARE(result, expected);
}

void TestTonalisUtilities::temp_dir_is_private_and_stable()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // TMPDIR points at a fresh folder, so the result can be checked against it and nothing else is
    // touched.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));

    const QString first = temp_dir();
    const QString second = temp_dir();
    qunsetenv("TMPDIR");

    // The private folder is "tonal" directly under TMPDIR, returned with a trailing slash.
    QCOMPARE(first, tmp.path() + QStringLiteral("/tonal/"));
    QCOMPARE(second, first);
    struct stat info { };
    // lstat rather than stat, so a symbolic link would show as a link and not as the folder it
    // points to.
    QCOMPARE(::lstat(QFile::encodeName(first).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    // Only the owner may read, write or enter it.
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::geteuid());
    // Nothing else was left in TMPDIR besides that one folder.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ "tonal" }));
}

void TestTonalisUtilities::temp_dir_refuses_a_foreign_folder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder of another user") << "chown";
    QTest::newRow("link to elsewhere") << "link";
    QTest::newRow("a file") << "file";
}

void TestTonalisUtilities::temp_dir_refuses_a_foreign_folder()
{
    QFETCH(QString, kind);
    QTemporaryDir tmp;
    QTemporaryDir cache;
    QTemporaryDir elsewhere;
    QVERIFY(tmp.isValid() && cache.isValid() && elsewhere.isValid());
    // The name temp_dir would use under TMPDIR; each row occupies it in a different way before the
    // call.
    const QString shared = tmp.path() + QStringLiteral("/tonal");
    const QByteArray native = QFile::encodeName(shared);
    if (kind == QLatin1String("chown")) {
        if (::geteuid() != 0) {
            // Only root can give a folder away; CI runs as root, so there it must work.
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("giving a folder to another user needs root");
            QSKIP("giving a folder to another user needs root");
        }
        QVERIFY(QDir().mkdir(shared));
        // Gives the folder to user and group 65534, which is not the running user (root), and then
        // opens it to everyone.
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0);
        QCOMPARE(::chmod(native.constData(), 0777), 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), shared));
    } else {
        QFile file(shared);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // The fallback root that a refused TMPDIR folder is expected to lead to.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));

    const QString result = temp_dir();
    qunsetenv("TMPDIR");

    // With the TMPDIR folder refused, the result is the "tonal" folder under XDG_CACHE_HOME, with
    // a trailing slash.
    QCOMPARE(result, cache.path() + QStringLiteral("/tonal/"));
    struct stat info { };
    QCOMPARE(::lstat(QFile::encodeName(result).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, 0700u);
    QCOMPARE(info.st_uid, ::geteuid());
    // The foreign folder was left as it was.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

QTEST_MAIN(TestTonalisUtilities)
#include "tst_tonalis_utilities.moc"
