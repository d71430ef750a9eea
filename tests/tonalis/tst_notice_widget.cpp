// Server notices: text, still and animated pictures fetched from a local plain-HTTP server,
// the saved picture files, pictures too large to keep from an HTTPS server that sends without
// end, small pictures and icons that decode to gigapixels, JPEGs of thousands of scans, the
// decoding off the window's thread, texts of megabytes, and what a click opens.
#include "GuiStall.h"
#include "ImageHttpServer.h"
#include "ManyScanJpeg.h"
#include "MisbehavingHttpServer.h"
#include "ProcessIo.h"
#include "RealPartRequired.h"
#include "TestWaits.h"
#include "TnNoticeWidget.h"
#include "TnPictureDecode.h"

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtEndian>
#include <QtTest>

#include <memory>

#include <zlib.h>

namespace {

// Two frames of 8 x 4 pixels, red then blue, looping.
const unsigned char animated_gif[] = { 0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x04, 0x00,
    0xf0, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00,
    0x00, 0x21, 0xff, 0x0b, 0x4e, 0x45, 0x54, 0x53, 0x43, 0x41, 0x50, 0x45, 0x32, 0x2e, 0x30, 0x03,
    0x01, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x00, 0x02, 0x05,
    0x84, 0x8f, 0xa9, 0x8b, 0x05, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x2c, 0x00,
    0x00, 0x00, 0x00, 0x08, 0x00, 0x04, 0x00, 0x80, 0x00, 0x00, 0xff, 0x00, 0x00, 0x00, 0x02, 0x05,
    0x84, 0x8f, 0xa9, 0x8b, 0x05, 0x00, 0x3b };

// A red picture as Qt writes it in `format`.
QByteArray picture_bytes(int width, int height, const char *format = "PNG")
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A PNG of one grey that declares width x height, made row by row so that the test never holds
// the picture itself: rows of one value compress about a thousandfold.
QByteArray grey_png(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    auto chunk = [&png](const char *type, const QByteArray &data) {
        const QByteArray typed = QByteArray(type, 4) + data;
        const quint32 length = qToBigEndian<quint32>(static_cast<quint32>(data.size()));
        const quint32 crc = qToBigEndian<quint32>(static_cast<quint32>(crc32(0,
            reinterpret_cast<const Bytef *>(typed.constData()), static_cast<uInt>(typed.size()))));
        png.append(reinterpret_cast<const char *>(&length), 4);
        png.append(typed);
        png.append(reinterpret_cast<const char *>(&crc), 4);
    };
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bits per sample; colour type 0 (grey), no interlace
    chunk("IHDR", header);

    QByteArray row(static_cast<int>(width) + 1, '\x80');
    row[0] = 0; // no filter
    QByteArray pixels;
    z_stream stream {};
    deflateInit(&stream, Z_BEST_SPEED);
    char out[64 * 1024];
    for (quint32 y = 0; y <= height; ++y) {
        const bool last = y == height;
        stream.next_in = reinterpret_cast<Bytef *>(row.data());
        stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef *>(out);
            stream.avail_out = sizeof out;
            status = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            pixels.append(out, static_cast<int>(sizeof out - stream.avail_out));
        } while (stream.avail_out == 0 || (last && status != Z_STREAM_END));
    }
    deflateEnd(&stream);
    chunk("IDAT", pixels);
    chunk("IEND", QByteArray());
    return png;
}

// An icon (type 1) or a cursor (type 2) of one entry whose record says 256 x 256, as the
// record's single bytes can say at most, and which holds `payload` (a PNG, or a bitmap).
QByteArray icon_holding(quint16 type, const QByteArray &payload)
{
    QByteArray icon(6 + 16, '\0');
    qToLittleEndian<quint16>(type, icon.data() + 2);
    qToLittleEndian<quint16>(1, icon.data() + 4); // entries
    // Width and height 0 stand for 256; one plane (a cursor's hot spot), 32 bits per pixel.
    qToLittleEndian<quint16>(1, icon.data() + 10);
    qToLittleEndian<quint16>(32, icon.data() + 12);
    qToLittleEndian<quint32>(static_cast<quint32>(payload.size()), icon.data() + 14);
    qToLittleEndian<quint32>(static_cast<quint32>(icon.size()), icon.data() + 18);
    return icon + payload;
}

// The two-frame animation, declaring a screen of width x height for its frames.
QByteArray animated_gif_declaring(quint16 width, quint16 height)
{
    QByteArray gif(reinterpret_cast<const char *>(animated_gif), sizeof animated_gif);
    qToLittleEndian<quint16>(width, gif.data() + 6);
    qToLittleEndian<quint16>(height, gif.data() + 8);
    return gif;
}

// A 100 x 100 red bitmap of 24 bits stored top-down, as many encoders write one: its header
// gives the height as -100.
QByteArray top_down_bmp()
{
    const int side = 100;
    const int row_bytes = (side * 3 + 3) / 4 * 4;
    const int header_bytes = 14 + 40;
    QByteArray bmp;
    QDataStream out(&bmp, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("BM", 2);
    out << quint32(header_bytes + row_bytes * side) << quint32(0) << quint32(header_bytes);
    // The information header: width, height, one plane, 24 bits a pixel, no compression.
    out << quint32(40) << qint32(side) << qint32(-side) << quint16(1) << quint16(24)
        << quint32(0) << quint32(row_bytes * side) << qint32(2835) << qint32(2835) << quint32(0)
        << quint32(0);
    QByteArray row = QByteArray("\x00\x00\xff", 3).repeated(side);
    row.append(QByteArray(row_bytes - row.size(), '\0'));
    return bmp + row.repeated(side);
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
    void declared_pixels_bound_what_a_picture_costs_data();
    void declared_pixels_bound_what_a_picture_costs();
    void picture_is_decoded_off_the_window_thread();
    void quit_ends_a_picture_decode_at_once();
    void long_text_leaves_the_notice_its_size_data();
    void long_text_leaves_the_notice_its_size();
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
    const QByteArray png = picture_bytes(60, 20);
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
    const QByteArray png = picture_bytes(10, 10);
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
    const QByteArray secret = picture_bytes(12, 12);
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
        "/silent.png", 200, picture_bytes(4, 4), TnNoticeWidget::default_fetch_limit_ms / 2);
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

void TestNoticeWidget::declared_pixels_bound_what_a_picture_costs_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<bool>("shown");
    const QByteArray giant = grey_png(20000, 20000);
    QVERIFY2(giant.size() < 2 * 1024 * 1024, qPrintable(QString::number(giant.size())));
    QTest::newRow("still 20000 x 20000") << giant << false;
    // The largest screen the decoder accepts for an animation.
    QTest::newRow("animated 16000 x 16000") << animated_gif_declaring(16000, 16000) << false;
    QTest::newRow("still 2048 x 2048, at the limit") << grey_png(2048, 2048) << true;
    QTest::newRow("still 16384 x 256, at the limit") << grey_png(16384, 256) << true;
    QTest::newRow("still 256 x 16384, at the limit") << grey_png(256, 16384) << true;
    // An icon's or a cursor's records say at most 256 x 256; what an entry holds decides.
    QTest::newRow("icon entry holding a 20000 x 20000 PNG") << icon_holding(1, giant) << false;
    QTest::newRow("cursor entry holding a 20000 x 20000 PNG") << icon_holding(2, giant) << false;
    QTest::newRow("icon entry holding a 2048 x 2048 PNG, at the limit")
        << icon_holding(1, grey_png(2048, 2048)) << true;
    // Pictures in the formats Qt writes tell their size before decoding, and show as ever.
    for (const char *format : { "ICO", "BMP", "JPEG", "PPM", "XPM" })
        QTest::newRow(qPrintable(QStringLiteral("%1, 64 x 64").arg(format)))
            << picture_bytes(64, 64, format) << true;
    // A record says 256 as 0; the bitmap's own header then gives the size.
    QTest::newRow("ICO, 256 x 256") << picture_bytes(256, 256, "ICO") << true;
    QTest::newRow("BMP stored top-down, 100 x 100") << top_down_bmp() << true;
    // A progressive JPEG costs the decoder a pass over the picture for each scan.
    const QByteArray progressive = many_scan_jpeg(64, 64, 0);
    QCOMPARE(jpeg_scans(progressive), 10);
    QTest::newRow("progressive JPEG, 10 scans") << progressive << true;
    const int limit = TnNoticeWidget::jpeg_scan_limit;
    QTest::newRow("progressive JPEG 1024 x 1024, scans at the limit")
        << many_scan_jpeg(1024, 1024, limit - 10) << true;
    const QByteArray many = many_scan_jpeg(1024, 1024, 8000);
    QVERIFY2(many.size() < 1024 * 1024, qPrintable(QString::number(many.size())));
    QTest::newRow("progressive JPEG 1024 x 1024, 8,010 scans") << many << false;
}

// A small file may declare a picture of gigabytes, and an icon's record may say far less than
// its entry holds: a picture costs the process (memory, and the window's thread) what the limit
// allows, whatever it declares. One beyond the limit shows as a failed picture, one within it
// as always, scaled to the label, though never taller than the screen.
void TestNoticeWidget::declared_pixels_bound_what_a_picture_costs()
{
    QFETCH(QByteArray, picture);
    QFETCH(bool, shown);
    const qint64 limit = 100 * 1024 * 1024;
    m_server.serve("/declared", 200, picture);
    // The peak starts over from what is resident now.
    QVERIFY(kotest::reset_peak_resident());
    const qint64 before = kotest::peak_resident_bytes();
    QVERIFY(before > 0);

    QWidget window;
    TnNoticeWidget *w = nullptr;
    const qint64 ms = kotest::gui_thread_ms([&] {
        w = new TnNoticeWidget(notice("text", m_server.url("/declared"), ""), &window);
        w->setGeometry(0, 0, 304, 67);
        window.resize(304, 67);
        window.show();
        window.grab();
    });
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const qint64 grown = kotest::peak_resident_bytes() - before;
    qInfo("%d bytes of picture: resident peak grew by %lld MiB, the window's thread held %lld ms",
        picture.size(), grown / (1024 * 1024), ms);
    QVERIFY2(grown < limit, qPrintable(QString::number(grown)));
    QVERIFY2(ms < kotest::gui_stall_bound_ms, qPrintable(QString::number(ms)));

    QVERIFY(label(*w)->text().isEmpty());
    const QPixmap still = label(*w)->pixmap(Qt::ReturnByValue);
    QMovie *movie = label(*w)->movie();
    QCOMPARE(!still.isNull() || (movie && movie->frameCount() > 0), shown);
    // Shown at the label's width, or, when far taller than wide, at the screen's height.
    const int tallest = QGuiApplication::primaryScreen()->size().height();
    if (shown) {
        QVERIFY2(still.height() <= tallest, qPrintable(QString::number(still.height())));
        QVERIFY(still.width() == label(*w)->width() || still.height() == tallest);
    }
    QCOMPARE(saved_files().size(), 1);
}

// A still picture's decoding, however long, leaves the window's thread serving its events, and
// gives the same picture as a decoding in place.
void TestNoticeWidget::picture_is_decoded_off_the_window_thread()
{
    const QByteArray jpeg = many_scan_jpeg(1024, 1024, 2000);
    kotest::LoopWatch watch;
    const QImage image = decode_picture(jpeg, "jpeg", QSize());
    qInfo("the window's thread was held at most %lld ms", watch.longest_ms());
    QVERIFY2(watch.longest_ms() < kotest::gui_stall_bound_ms,
        qPrintable(QString::number(watch.longest_ms())));
    QCOMPARE(image, QImage::fromData(jpeg, "jpeg"));
    QCOMPARE(image.size(), QSize(1024, 1024));

    const QByteArray png = picture_bytes(600, 200);
    QBuffer source;
    source.setData(png);
    QImageReader in_place(&source, "png");
    in_place.setScaledSize(QSize(300, 100));
    QCOMPARE(decode_picture(png, "png", QSize(300, 100)), in_place.read());
    QVERIFY(decode_picture("not a picture", "png", QSize()).isNull());
}

// The application quits while a picture that would take many seconds is being decoded: the
// wait ends at once, the decoding thread ends with it, and nothing is shown.
void TestNoticeWidget::quit_ends_a_picture_decode_at_once()
{
    // About 10 s of decoding on this machine.
    const QByteArray jpeg = many_scan_jpeg(2048, 2048, 16000);
    QImage image(1, 1, QImage::Format_RGB32);
    QElapsedTimer since_quit;
    QTimer::singleShot(0, this, [&] { image = decode_picture(jpeg, "jpeg", QSize()); });
    // Well into the decoding, which has by then served this thread's events for a while.
    kotest::LoopWatch watch;
    QTimer::singleShot(500, this, [&] {
        since_quit.start();
        QCoreApplication::quit();
    });
    // The decoding waits inside this loop; the quit ends both.
    QCoreApplication::exec();
    const qint64 took = since_quit.elapsed();
    qInfo("the decoding ended %lld ms after the quit; the window's thread was held at most "
          "%lld ms",
        took, watch.longest_ms());
    QVERIFY(image.isNull());
    QVERIFY2(took < kotest::gui_stall_bound_ms, qPrintable(QString::number(took)));
    QVERIFY2(watch.longest_ms() < kotest::gui_stall_bound_ms,
        qPrintable(QString::number(watch.longest_ms())));
}

void TestNoticeWidget::long_text_leaves_the_notice_its_size_data()
{
    QTest::addColumn<QString>("text");
    const QString line = QStringLiteral("A notice of the usual kind, with a link to follow. ");
    QTest::newRow("32 KiB, one line") << line.repeated(32 * 1024 / line.size());
    QTest::newRow("1 MiB, one line") << line.repeated(1024 * 1024 / line.size());
    QTest::newRow("10,000 short lines") << QStringLiteral("line\n").repeated(10000);
    QTest::newRow("1 MiB without a blank") << QString(1024 * 1024, QLatin1Char('W'));
}

// A text of any length leaves the notice, and the window it is in, their own size: each line is
// cut at the label's width with an ellipsis, and a few lines at most are shown. Building and
// showing it costs no more than a short one.
void TestNoticeWidget::long_text_leaves_the_notice_its_size()
{
    QFETCH(QString, text);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(304, 67);
    const qint64 ms = kotest::gui_thread_ms([&] {
        auto *w = new TnNoticeWidget(notice(text, "", ""));
        w->setMinimumHeight(64);
        w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(w);
        window.show();
        window.grab();
    });
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.grab();
    QVERIFY2(ms < kotest::gui_stall_bound_ms, qPrintable(QString::number(ms)));

    auto *w = window.findChild<TnNoticeWidget *>();
    QCOMPARE(window.width(), 304);
    QVERIFY2(window.minimumSizeHint().width() <= 304,
        qPrintable(QString::number(window.minimumSizeHint().width())));
    QVERIFY2(window.height() < 200, qPrintable(QString::number(window.height())));
    const QStringList lines = label(*w)->text().split('\n');
    QVERIFY(lines.size() <= TnNoticeWidget::text_line_limit);
    const QFontMetrics metrics = label(*w)->fontMetrics();
    for (const QString &shown : lines)
        QVERIFY2(metrics.horizontalAdvance(shown) <= label(*w)->width(), qPrintable(shown));
    QVERIFY(lines.last().endsWith(QChar(0x2026)));
    QVERIFY(text.startsWith(lines.first().chopped(1)));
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
