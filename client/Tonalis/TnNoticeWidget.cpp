#include "TnNoticeWidget.h"

#include "StyledBackground.h"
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

namespace {

int s_fetch_limit_ms = TnNoticeWidget::default_fetch_limit_ms;

const QChar kEllipsis(0x2026);

// The largest a picture can be shown: the screen's size. A still picture is kept no larger.
QSize largest_shown()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize(1920, 1080);
}

// The size a picture declares before any of it is decoded. An animation's frames are drawn on
// a screen of their own, which the decoder makes whole whatever the frames' sizes.
QSize declared_size(const QByteArray &body, QImageReader &reader)
{
    QSize size = reader.size();
    if (size.isValid() && (body.startsWith("GIF87a") || body.startsWith("GIF89a"))
        && body.size() >= 10) {
        const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
        size = size.expandedTo(
            QSize(qFromLittleEndian<quint16>(bytes + 6), qFromLittleEndian<quint16>(bytes + 8)));
    }
    return size;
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

    // What the picture declares decides before anything is decoded: a picture of a few KiB can
    // declare gigapixels. One too large, or whose size cannot be told, shows as a failed one.
    QBuffer source;
    source.setData(body);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    const QSize declared = declared_size(body, reader);
    if (reader.canRead() && !declared_size_acceptable(declared)) {
        qWarning("notice picture refused: it declares %d x %d pixels, more than %lld",
            declared.width(), declared.height(), picture_pixel_limit);
        m_ui->msg_label->clear();
        return;
    }

    m_movie = std::make_unique<QMovie>(path);
    if (m_movie->frameCount() == 1) {
        m_still = true;
        // Kept no larger than the screen could show it.
        if (declared.width() > largest_shown().width()
            || declared.height() > largest_shown().height())
            reader.setScaledSize(declared.scaled(largest_shown(), Qt::KeepAspectRatio));
        m_still_picture = QPixmap::fromImage(reader.read());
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
