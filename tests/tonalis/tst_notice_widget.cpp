// Server notices: text, still and animated pictures fetched from a local plain-HTTP server,
// the saved picture files, pictures too large to keep from an HTTPS server that sends without
// end, and what a click opens.
#include "ImageHttpServer.h"
#include "MisbehavingHttpServer.h"
#include "RealPartRequired.h"
#include "TestWaits.h"
#include "TnNoticeWidget.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Two frames of 8 x 4 pixels, red then blue, looping.
const unsigned char animated_gif[] = { 0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x04, 0x00,
    0xf0, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00,
    0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03,
    0x01, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0x02, 0x05,
    0x84, 0x8f, 0xa9, 0x8b, 0x05, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x05,
    0x84, 0x8f, 0xa9, 0x8b, 0x05, 0x00, 0x3b };

QByteArray png_bytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The most the kernel lets a TCP socket hold unread (its buffer grows to this at most).
qint64 largest_receive_buffer()
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/tcp_rmem"));
    const QList<QByteArray> sizes = file.open(QIODevice::ReadOnly)
        ? file.readAll().simplified().split(' ')
        : QList<QByteArray>();
    return sizes.size() == 3 ? sizes.at(2).toLongLong() : 64 * 1024 * 1024;
}

kodata::KoTonalNoticeMsg notice(const QString &msg, const QString &img_url, const QString &msg_url)
{
    kodata::KoTonalNoticeMsg n;
    n.set_msg(msg.toStdString());
    n.set_img_url(img_url.toStdString());
    n.set_msg_url(msg_url.toStdString());
    return n;
}

} // namespace

// Receives what QDesktopServices::openUrl would hand to the browser.
class UrlSpy : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

class TestNoticeWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void text_notice_shows_the_text_literally();
    void style_sheet_paints_the_background();
    void still_picture_fills_the_label_width_and_follows_it();
    void animated_picture_plays_scaled_to_the_label();
    void failed_download_leaves_an_empty_notice_and_an_empty_file();
    void each_notice_saves_its_own_file();
    void local_picture_url_is_never_read();
    void silent_host_is_given_up_after_the_limit();
    void oversized_picture_is_given_up_data();
    void oversized_picture_is_given_up();
    void picture_at_the_size_limit_is_kept();
    void press_opens_web_links_only_and_closes();
    void press_opens_web_links_only_and_closes_data();

private:
    QStringList saved_files() const;
    QLabel *label(TnNoticeWidget &w) const { return w.findChild<QLabel *>("msg_label"); }

    QTemporaryDir m_tmp;
    ImageHttpServer m_server;
    MisbehavingHttpServer m_tls_server;
    UrlSpy m_urls;
};

void TestNoticeWidget::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // The notices' pictures go below the system's temporary folder: make it the test's own.
    qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
    QCOMPARE(QDir::tempPath(), m_tmp.path());
    if (!m_server.start())
        KO_REAL_PART_MISSING("no local HTTP server: " + m_server.errorString());
    if (!m_tls_server.start())
        KO_REAL_PART_MISSING("no local HTTPS server: " + m_tls_server.error());
    // The pictures' downloads check certificates: this process trusts the server's own.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(m_tls_server.certificate());
    QSslConfiguration::setDefaultConfiguration(tls);
    for (const char *scheme : { "http", "https", "file" })
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &m_urls, "open");
}

void TestNoticeWidget::init()
{
    QDir(m_tmp.path() + "/tonal").removeRecursively();
    m_urls.opened.clear();
    TnNoticeWidget::set_fetch_limit_ms(0);
}

void TestNoticeWidget::cleanupTestCase()
{
    for (const char *scheme : { "http", "https", "file" })
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

QStringList TestNoticeWidget::saved_files() const
{
    QStringList paths;
    const QDir dir(m_tmp.path() + "/tonal");
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden))
        paths << dir.filePath(name);
    return paths;
}

void TestNoticeWidget::text_notice_shows_the_text_literally()
{
    const QString text = "<b>Tonight</b> &amp; more";
    TnNoticeWidget w(notice(text, "", "http://example.invalid/"));
    QCOMPARE(label(w)->text(), text);
    // Markup shown as typed is wider than what it would render to.
    QLabel rendered;
    rendered.setText(text);
    QVERIFY(label(w)->sizeHint().width() > rendered.sizeHint().width());
    QVERIFY(saved_files().isEmpty());
}

void TestNoticeWidget::style_sheet_paints_the_background()
{
    Q_INIT_RESOURCE(Tonalis);
    QFile sheet(":/Tonalis/app.css");
    QVERIFY(sheet.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    // In a window, as in the main window: only the notice's own painting can show the rule.
    QWidget window;
    auto *w = new TnNoticeWidget(notice("", "", ""), &window);
    w->setGeometry(0, 0, 304, 67);
    const QImage look = window.grab(QRect(0, 0, 304, 67)).toImage();
    qApp->setStyleSheet(QString());
    QCOMPARE(QColor(look.pixel(152, 33)), QColor("#2F455E"));
}

void TestNoticeWidget::still_picture_fills_the_label_width_and_follows_it()
{
    const QByteArray png = png_bytes(60, 20);
    m_server.serve("/still.png", 200, png);
    TnNoticeWidget w(notice("covered by the picture", m_server.url("/still.png"), ""));
    QCOMPARE(m_server.requests("/still.png"), 1);

    QVERIFY(label(w)->text().isEmpty());
    QVERIFY(!label(w)->movie());
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 1);
    QVERIFY(QRegularExpression("^\\{[0-9a-f-]{36}\\}$")
                .match(QFileInfo(files.first()).fileName())
                .hasMatch());
    QFile file(files.first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), png);

    for (int width : { 304, 500, 220 }) {
        w.resize(width, 67);
        w.grab(); // paints, as the screen would
        const QPixmap shown = label(w)->pixmap(Qt::ReturnByValue);
        QCOMPARE(shown.width(), label(w)->width());
        QVERIFY(qAbs(shown.height() - label(w)->width() / 3) <= 1); // aspect ratio kept
    }
}

void TestNoticeWidget::animated_picture_plays_scaled_to_the_label()
{
    m_server.serve("/anim.gif", 200,
        QByteArray(reinterpret_cast<const char *>(animated_gif), sizeof animated_gif));
    TnNoticeWidget w(notice("covered", m_server.url("/anim.gif"), ""));
    QMovie *movie = label(w)->movie();
    QVERIFY(movie);
    QCOMPARE(movie->frameCount(), 2);
    QCOMPARE(movie->state(), QMovie::Running);
    QVERIFY(label(w)->text().isEmpty());

    w.resize(400, 67);
    w.grab();
    QCOMPARE(movie->scaledSize(), label(w)->size());
    QSignalSpy frames(movie, &QMovie::frameChanged);
    QVERIFY(frames.wait());
}

void TestNoticeWidget::failed_download_leaves_an_empty_notice_and_an_empty_file()
{
    m_server.serve("/missing.png", 404, QByteArray());
    TnNoticeWidget w(notice("hidden by the failed picture", m_server.url("/missing.png"), ""));
    QCOMPARE(m_server.requests("/missing.png"), 1);
    QVERIFY(label(w)->text().isEmpty());
    QVERIFY(label(w)->pixmap(Qt::ReturnByValue).isNull());
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(files.first()).size(), 0);
}

void TestNoticeWidget::each_notice_saves_its_own_file()
{
    const QByteArray png = png_bytes(10, 10);
    m_server.serve("/same.png", 200, png);
    TnNoticeWidget first(notice("", m_server.url("/same.png"), ""));
    TnNoticeWidget second(notice("", m_server.url("/same.png"), ""));
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 2);
    for (const QString &path : files) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), png);
    }
}

void TestNoticeWidget::local_picture_url_is_never_read()
{
    const QByteArray secret = png_bytes(12, 12);
    const QString local = m_tmp.filePath("private.png");
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(secret);
    file.close();

    for (const QString &url : { QUrl::fromLocalFile(local).toString(), local }) {
        TnNoticeWidget w(notice("text", url, ""));
        QVERIFY(label(w)->pixmap(Qt::ReturnByValue).isNull());
    }
    // Each counts as a failed download: an empty file, never a copy.
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 2);
    for (const QString &path : files)
        QCOMPARE(QFileInfo(path).size(), 0);
}

void TestNoticeWidget::silent_host_is_given_up_after_the_limit()
{
    // The host answers, but only halfway through the default limit: a wait that kept to the
    // default would get the picture; the shortened limit gives up before (both are timers of
    // this one thread, so their order does not depend on the machine's speed).
    m_server.answer_late(
        "/silent.png", 200, png_bytes(4, 4), TnNoticeWidget::default_fetch_limit_ms / 2);
    TnNoticeWidget::set_fetch_limit_ms(300);
    TnNoticeWidget w(notice("text", m_server.url("/silent.png"), ""));
    QCOMPARE(m_server.requests("/silent.png"), 1);
    QVERIFY(label(w)->text().isEmpty());
    QVERIFY(label(w)->pixmap(Qt::ReturnByValue).isNull());
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(files.first()).size(), 0);
}

void TestNoticeWidget::oversized_picture_is_given_up_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("announced");
    const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Type: image/png";
    QTest::newRow("endless, no length") << ok << false;
    QTest::newRow("4 GiB announced") << ok + "\r\nContent-Length: 4294967296" << true;
}

// A picture host that sends without end: the download is given up once the picture is past the
// size limit, so it never holds more than that; it leaves no file, and the notice is empty, as
// after a failed download.
void TestNoticeWidget::oversized_picture_is_given_up()
{
    QFETCH(QByteArray, head);
    QFETCH(bool, announced);
    const qint64 limit = TnNoticeWidget::picture_size_limit;
    const int closed_before = m_tls_server.closed_by_client();
    m_tls_server.set_answer({ head, QByteArray(), MisbehavingHttpServer::endless,
        MisbehavingHttpServer::Ending::Stall });
    const int requests_before = m_tls_server.requests();

    TnNoticeWidget w(
        notice("hidden by the failed picture", m_tls_server.url("/huge.png").toString(), ""));
    QCOMPARE(m_tls_server.requests(), requests_before + 1);
    QVERIFY(label(w)->text().isEmpty());
    QVERIFY(label(w)->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(saved_files(), QStringList());

    // The client closed the connection once past the limit, or at the announced length. What
    // the server had sent by then is the limit and what was in flight: at most what the
    // kernel lets a receiving socket hold, and a MiB of this server's and Qt's own buffers.
    QTRY_COMPARE_WITH_TIMEOUT(
        m_tls_server.closed_by_client(), closed_before + 1, kotest::hang_guard_ms);
    const qint64 sent = m_tls_server.body_bytes_at_client_close().last();
    const qint64 in_flight = largest_receive_buffer() + 1024 * 1024;
    if (announced)
        QVERIFY2(sent < in_flight, qPrintable(QString::number(sent)));
    else
        QVERIFY2(sent > limit && sent < limit + in_flight, qPrintable(QString::number(sent)));
}

// The largest picture allowed is saved whole.
void TestNoticeWidget::picture_at_the_size_limit_is_kept()
{
    const qint64 limit = TnNoticeWidget::picture_size_limit;
    m_tls_server.set_answer({ "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(limit),
        QByteArray(), limit, MisbehavingHttpServer::Ending::CloseNotify });
    TnNoticeWidget w(notice("", m_tls_server.url("/large.png").toString(), ""));
    const QStringList files = saved_files();
    QCOMPARE(files.size(), 1);
    QCOMPARE(QFileInfo(files.first()).size(), limit);
}

void TestNoticeWidget::press_opens_web_links_only_and_closes_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http, right button")
        << "http://example.com/news?id=7" << int(Qt::RightButton) << true;
    QTest::newRow("https, left button") << "https://example.com/a b" << int(Qt::LeftButton) << true;
    QTest::newRow("local file") << "file:///etc/passwd" << int(Qt::LeftButton) << false;
    QTest::newRow("bare path") << "/usr/bin/xterm" << int(Qt::LeftButton) << false;
    QTest::newRow("other scheme") << "javascript:alert(1)" << int(Qt::MiddleButton) << false;
    QTest::newRow("empty") << "" << int(Qt::LeftButton) << false;
}

void TestNoticeWidget::press_opens_web_links_only_and_closes()
{
    QFETCH(QString, link);
    QFETCH(int, button);
    QFETCH(bool, opened);

    QWidget window;
    auto *w = new TnNoticeWidget(notice("notice", "", link), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mousePress(w, Qt::MouseButton(button), {}, QPoint(10, 10));

    QCOMPARE(m_urls.opened.size(), opened ? 1 : 0);
    if (opened)
        QCOMPARE(m_urls.opened.first(), QUrl(link, QUrl::TolerantMode));
    QVERIFY(w->isHidden());
}

QTEST_MAIN(TestNoticeWidget)
#include "tst_notice_widget.moc"
