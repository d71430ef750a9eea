#include "TnNoticeWidget.h"

#include "StyledBackground.h"
#include "TnUtilities.h"
#include "ui_TnNoticeWidget.h"

#include <QDesktopServices>
#include <QEventLoop>
#include <QFile>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

namespace {

int s_fetch_limit_ms = TnNoticeWidget::default_fetch_limit_ms;

// The server's texts may name any URL; only web addresses are fetched or opened, so a notice
// can never make Tonalis read a local file or launch a program.
bool is_web_url(const QUrl &url)
{
    return url.isValid()
        && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

// The body of a GET for url, whatever the outcome; empty for a URL that is not a web address.
// The request carries none of the API client's headers or cookies, and the network layer's
// default TLS checks apply.
QByteArray fetch_body(const QUrl &url)
{
    if (!is_web_url(url))
        return {};
    QNetworkAccessManager manager;
    QEventLoop loop;
    QNetworkReply *reply = manager.get(QNetworkRequest(url));
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    limit.start(s_fetch_limit_ms);
    if (!reply->isFinished())
        loop.exec();
    // An aborted reply is closed and has nothing left to read.
    return reply->isOpen() ? reply->readAll() : QByteArray();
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
    m_ui->msg_label->setText(QString::fromStdString(m_notice.msg()));
    load_picture();
}

TnNoticeWidget::~TnNoticeWidget() = default;

void TnNoticeWidget::load_picture()
{
    if (m_notice.img_url().empty())
        return;
    const QByteArray body
        = fetch_body(QUrl(QString::fromStdString(m_notice.img_url()), QUrl::TolerantMode));

    // Saved as it came, even when empty: a failed download leaves an empty notice.
    const QString path = temp_dir() + QUuid::createUuid().toString();
    QFile file(path);
    if (file.open(QIODevice::ReadWrite)) {
        file.write(body);
        file.close();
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
