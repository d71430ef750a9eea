#include "TnNoticeWidget.h"

#include "StyledBackground.h"
#include "TnPictureDownload.h"
#include "TnUtilities.h"
#include "ui_TnNoticeWidget.h"

#include <QDesktopServices>
#include <QMovie>
#include <QSaveFile>
#include <QUuid>

namespace {

int s_fetch_limit_ms = TnNoticeWidget::default_fetch_limit_ms;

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
    m_ui->msg_label->setText(QString::fromStdString(m_notice.msg()));
    load_picture();
}

TnNoticeWidget::~TnNoticeWidget() = default;

void TnNoticeWidget::load_picture()
{
    if (m_notice.img_url().empty())
        return;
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

    m_movie = std::make_unique<QMovie>(path);
    if (m_movie->frameCount() == 1) {
        m_still = true;
        m_still_picture.loadFromData(body);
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
    m_ui->msg_label->setPixmap(m_still_picture.scaledToWidth(width, Qt::FastTransformation));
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
    QWidget::paintEvent(event);
    if (m_movie && m_movie->scaledSize() != m_ui->msg_label->size())
        m_movie->setScaledSize(m_ui->msg_label->size());
}
