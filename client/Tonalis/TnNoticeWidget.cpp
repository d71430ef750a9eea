#include "TnNoticeWidget.h"

#include "StyledBackground.h"
#include "TnPictureDecode.h"
#include "TnPictureDownload.h"
#include "TnUtilities.h"
#include "ui_TnNoticeWidget.h"

#include <QBuffer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QImageReader>
#include <QMovie>
#include <QSaveFile>
#include <QScreen>
#include <QUuid>
#include <QtEndian>

#include <climits>

namespace {

int s_fetch_limit_ms = TnNoticeWidget::default_fetch_limit_ms;

const QChar kEllipsis(0x2026);

// The largest a picture can be shown: the screen's size. A still picture is kept no larger.
QSize largest_shown()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(1920, 1080);
}

// The largest picture, by pixels, among an icon's or a cursor's entries: each is decoded to its
// own size, as a still picture or as a frame. An entry's directory record says at most 256 x 256,
// but one that holds a PNG decodes to the PNG's size, and a bitmap whose record says 256
// (written as 0) to its own header's. Invalid when the file's records cannot be followed.
QSize icon_entries_size(const QByteArray &body)
{
    const int directory_bytes = 6;
    const int record_bytes = 16;
    const QByteArray png_signature("\x89PNG\r\n\x1a\n", 8);
    const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
    if (body.size() < directory_bytes)
        return QSize();
    const int count = qFromLittleEndian<quint16>(bytes + 4);
    if (body.size() < directory_bytes + count * record_bytes)
        return QSize();
    QSize largest(0, 0);
    for (int i = 0; i < count; ++i) {
        const uchar *record = bytes + directory_bytes + i * record_bytes;
        const quint32 offset = qFromLittleEndian<quint32>(record + 12);
        // The PNG's header chunk, or a bitmap's width and height, lie in the first 24 bytes.
        if (offset > quint32(body.size()) || body.size() - int(offset) < 24)
            return QSize();
        const uchar *payload = bytes + offset;
        QSize size(record[0] ? record[0] : 256, record[1] ? record[1] : 256);
        if (body.mid(int(offset), png_signature.size()) == png_signature) {
            if (body.mid(int(offset) + 12, 4) != "IHDR")
                return QSize();
            const quint32 width = qFromBigEndian<quint32>(payload + 16);
            const quint32 height = qFromBigEndian<quint32>(payload + 20);
            if (width > quint32(INT_MAX) || height > quint32(INT_MAX))
                return QSize();
            size = QSize(int(width), int(height));
        } else {
            // A bitmap's header gives its width and its height with the mask's (signed).
            if (record[0] == 0)
                size.setWidth(qFromLittleEndian<qint32>(payload + 4));
            if (record[1] == 0)
                size.setHeight(qFromLittleEndian<qint32>(payload + 8) / 2);
        }
        if (!size.isValid())
            return QSize();
        if (qint64(size.width()) * size.height() > qint64(largest.width()) * largest.height())
            largest = size;
    }
    return largest;
}

// The size the decoder will make of a picture, told before any of it is decoded; invalid when
// it cannot be told. A reader's size is taken only for formats whose header gives that size. A
// GIF's frames are drawn on a screen of their own, which the decoder makes whole whatever the
// frames' sizes; an icon's records bound nothing, so its entries are looked into. Any other
// format (from an image plugin installed later) is not decoded.
QSize decoded_size(const QByteArray &body, QImageReader &reader)
{
    const QByteArray format = reader.format();
    if (format == "ico" || format == "cur")
        return icon_entries_size(body);
    const QByteArrayList told_by_header { "png", "jpeg", "gif", "bmp", "pbm", "pgm", "ppm", "xbm",
        "xpm" };
    if (!told_by_header.contains(format))
        return QSize();
    QSize size = reader.size();
    // A bitmap stored top-down says so with a negative height; it decodes to the absolute one.
    if (format == "bmp" && size.height() < 0 && size.height() != INT_MIN)
        size.setHeight(-size.height());
    if (size.isValid() && format == "gif" && body.size() >= 10) {
        const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
        size = size.expandedTo(
            QSize(qFromLittleEndian<quint16>(bytes + 6), qFromLittleEndian<quint16>(bytes + 8)));
    }
    return size;
}

// Whether a JPEG holds more scans than the limit. Every scan the decoder reads begins with the
// bytes FF DA, which the data of a scan never holds (an FF there is followed by 00 or a restart
// number): counting them bounds the scans from above, whatever the segments say of themselves.
bool too_many_jpeg_scans(const QByteArray &body)
{
    const QByteArray start_of_scan("\xff\xda", 2);
    int scans = 0;
    for (int at = body.indexOf(start_of_scan); at >= 0;
         at = body.indexOf(start_of_scan, at + start_of_scan.size())) {
        if (++scans > TnNoticeWidget::jpeg_scan_limit)
            return true;
    }
    return false;
}

bool declared_size_acceptable(const QSize &size)
{
    return size.isValid()
        && qint64(size.width()) * size.height() <= TnNoticeWidget::picture_pixel_limit;
}

// The notice's text as far as it is shown: at most the length and line limits, a cut marked
// with an ellipsis. Only the start of the bytes is converted: enough UTF-8 for the length.
QStringList shown_lines(const std::string &msg)
{
    const auto byte_limit = static_cast<std::size_t>(TnNoticeWidget::text_length_limit) * 4;
    QString text = QString::fromUtf8(msg.data(), static_cast<int>(qMin(msg.size(), byte_limit)));
    bool cut = false;
    if (text.size() > TnNoticeWidget::text_length_limit) {
        text.truncate(TnNoticeWidget::text_length_limit);
        if (text.at(text.size() - 1).isHighSurrogate())
            text.chop(1);
        cut = true;
    }
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > TnNoticeWidget::text_line_limit) {
        lines.erase(lines.begin() + TnNoticeWidget::text_line_limit, lines.end());
        cut = true;
    }
    if (cut)
        lines.back().append(kEllipsis);
    return lines;
}

} // namespace

void TnNoticeWidget::set_fetch_limit_ms(int milliseconds)
{
    s_fetch_limit_ms = milliseconds > 0 ? milliseconds : default_fetch_limit_ms;
}

int TnNoticeWidget::fetch_limit_ms()
{
    return s_fetch_limit_ms;
}

TnNoticeWidget::TnNoticeWidget(const kodata::KoTonalNoticeMsg &notice, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::TnNoticeWidget>())
    , m_notice(notice)
{
    m_ui->setupUi(this);
    m_text_lines = shown_lines(m_notice.msg());
    m_ui->msg_label->setText(m_text_lines.join(QLatin1Char('\n')));
    // The text is cut to the label's width when painted, so it never widens the window.
    m_ui->msg_label->setSizePolicy(
        QSizePolicy::Ignored, m_ui->msg_label->sizePolicy().verticalPolicy());
    load_picture();
}

TnNoticeWidget::~TnNoticeWidget() = default;

void TnNoticeWidget::load_picture()
{
    if (m_notice.img_url().empty())
        return;
    m_text_lines.clear();
    const TnPictureDownload download
        = download_picture(QUrl(QString::fromStdString(m_notice.img_url()), QUrl::TolerantMode),
            s_fetch_limit_ms, picture_size_limit);
    const QByteArray &body = download.body;

    // A finished download is saved as it came, even when empty, and so is one that timed out
    // (empty): a failed download leaves an empty notice and an empty file. A picture given up
    // as too large, or cut off by a quit, leaves no file, not even part of one: the file is
    // written under a temporary name and takes its own only once whole.
    const QString path = temp_dir() + QUuid::createUuid().toString();
    if (download.outcome == TnPictureDownload::Outcome::Finished
        || download.outcome == TnPictureDownload::Outcome::TimedOut) {
        QSaveFile file(path);
        if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size())
            file.commit();
    }

    // What the picture will decode to decides before anything is decoded: a picture of a few
    // KiB can make gigapixels. One too large, or whose size cannot be told, shows as a failed
    // one. Whether it is a picture at all is asked first: an icon's reader answers that only
    // before its entries were read.
    QBuffer source;
    source.setData(body);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const bool picture = reader.canRead();
    const QSize declared = picture ? decoded_size(body, reader) : QSize();
    if (picture && !declared_size_acceptable(declared)) {
        if (declared.isValid())
            qWarning("notice picture refused: it decodes to %d x %d pixels, more than %lld",
                declared.width(), declared.height(), picture_pixel_limit);
        else
            qWarning("notice picture refused: what a %s picture decodes to cannot be told "
                     "before decoding",
                reader.format().constData());
        m_ui->msg_label->clear();
        return;
    }
    // A progressive JPEG's decoding costs a pass over the whole picture for each of its scans,
    // and a small file can hold hundreds of thousands of them.
    if (picture && reader.format() == "jpeg" && too_many_jpeg_scans(body)) {
        qWarning("notice picture refused: a JPEG of more than %d scans", jpeg_scan_limit);
        m_ui->msg_label->clear();
        return;
    }

    m_movie = std::make_unique<QMovie>(path);
    if (m_movie->frameCount() == 1) {
        m_still = true;
        // Kept no larger than the screen could show it.
        QSize scaled;
        if (declared.width() > largest_shown().width()
            || declared.height() > largest_shown().height())
            scaled = declared.scaled(largest_shown(), Qt::KeepAspectRatio);
        m_still_picture = QPixmap::fromImage(decode_picture(body, reader.format(), scaled));
        fit_still_picture();
        m_movie.reset();
    } else {
        m_movie->setScaledSize(m_ui->msg_label->size());
        m_ui->msg_label->setMovie(m_movie.get());
        m_ui->msg_label->show();
        m_movie->start();
    }
}

void TnNoticeWidget::fit_still_picture()
{
    const int width = m_ui->msg_label->width();
    if (width == m_still_width)
        return;
    m_still_width = width;
    // Scaled to the label's width; a picture far taller than wide is held to the screen's height.
    const int tallest = largest_shown().height();
    const QSize picture = m_still_picture.size();
    if (!picture.isEmpty()
        && qint64(picture.height()) * width > qint64(tallest) * picture.width()) {
        m_ui->msg_label->setPixmap(m_still_picture.scaled(
            QSize(width, tallest), Qt::KeepAspectRatio, Qt::FastTransformation));
        return;
    }
    m_ui->msg_label->setPixmap(m_still_picture.scaledToWidth(width, Qt::FastTransformation));
}

void TnNoticeWidget::fit_text()
{
    const int width = m_ui->msg_label->width();
    if (m_text_lines.isEmpty() || width == m_text_width)
        return;
    m_text_width = width;
    const QFontMetrics metrics = m_ui->msg_label->fontMetrics();
    QStringList shown;
    for (const QString &line : qAsConst(m_text_lines))
        shown << metrics.elidedText(line, Qt::ElideRight, width);
    m_ui->msg_label->setText(shown.join(QLatin1Char('\n')));
}

void TnNoticeWidget::mousePressEvent(QMouseEvent *)
{
    const QUrl url(QString::fromStdString(m_notice.msg_url()), QUrl::TolerantMode);
    if (is_web_url(url))
        QDesktopServices::openUrl(url);
    close();
}

void TnNoticeWidget::paintEvent(QPaintEvent *event)
{
    paint_styled_background(this);
    // Set only when the label's width changed: setting a picture repaints the label, and with
    // it this widget's background behind it.
    if (m_still)
        fit_still_picture();
    fit_text();
    QWidget::paintEvent(event);
    if (m_movie && m_movie->scaledSize() != m_ui->msg_label->size())
        m_movie->setScaledSize(m_ui->msg_label->size());
}
