#include "TnSearchWidget.h"

#include "KoDataBus.h"
#include "KoHttpClient.h"
#include "KoShownTextCut.h"
#include "TnAppInfo.h"
#include "TnAppKeynoteWidget.h"
#include "TnAppSetup.h"
#include "TnMessageBoxWidget.h"
#include "TnNoticeWidget.h"
#include "TnTitleEnum.h"
#include "TnTrayWidget.h"
#include "TnWidgetUtilities.h"
#include "ui_TnSearchWidget.h"

#include <QApplication>
#include <QDesktopServices>
#include <QIcon>
#include <QThread>
#include <QUrl>

#include <vector>

namespace {
std::string key_of(const QString &exe_name)
{
    return exe_name.toStdString();
}

// The text cut to the window's limit, never inside a character.
std::string shown_text(const std::string &text)
{
    return ko::shown_text_cut(text, static_cast<std::size_t>(TnSearchWidget::key_text_limit));
}

kodata::KoMusicKeynote shown_result(const kodata::KoMusicKeynote &result)
{
    kodata::KoMusicKeynote shown = result;
    shown.set_music_keynote(shown_text(result.music_keynote()));
    shown.set_music_name(shown_text(result.music_name()));
    shown.set_music_author(shown_text(result.music_author()));
    return shown;
}
} // namespace

const char TnSearchWidget::home_page[] = "https://www.kodofang.example/";

TnSearchWidget::TnSearchWidget(QWidget *parent)
    : TnFramelessWidget(parent)
    , m_ui(std::make_unique<Ui::TnSearchWidget>())
{
    qRegisterMetaType<kodata::KoMusicKeynote>("kodata::KoMusicKeynote");
    qRegisterMetaType<TnAppInfo *>("TnAppInfo*");
    m_ui->setupUi(this);
    m_watcher = new TnTitleEnum;
    m_tray = new TnTrayWidget(this);
    init_title();
    add_drop_shadow(this);
    m_thread = new QThread;
    m_watcher->moveToThread(m_thread);

    connect(
        m_watcher, SIGNAL(show_windows_signal(QString)), this, SLOT(show_windows_tile(QString)));
    connect(KoDataBus::instance(), SIGNAL(app_change_signal(TnAppInfo *)), this,
        SLOT(app_change_signal(TnAppInfo *)));
    connect(m_watcher, SIGNAL(app_status_change_signal(TnAppInfo *)), this,
        SLOT(app_status_change(TnAppInfo *)));
    connect(this, SIGNAL(search_res_signal(QVariant)), this, SLOT(search_res(QVariant)));
    connect(m_ui->minimum_btn, SIGNAL(clicked()), this, SLOT(showMinimized()));
    connect(m_ui->close_btn, SIGNAL(clicked()), this, SLOT(close()));
    connect(m_ui->home_btn, SIGNAL(clicked()), this, SLOT(home_web()));
    connect(m_ui->top_btn, SIGNAL(clicked()), this, SLOT(alwayOnTop()));
    // The watcher's timers and queued signals must not outlive the application object.
    connect(qApp, SIGNAL(aboutToQuit()), this, SLOT(stop_watcher()));

    m_ui->top_btn->setToolTip(QStringLiteral("置顶"));
    m_ui->home_btn->show();
    m_thread->start();
    get_notice_msg();
}

TnSearchWidget::~TnSearchWidget()
{
    emit KoDataBus::instance()->remove_http_receiver(this);
    stop_watcher();
    delete m_watcher;
    delete m_thread;
}

void TnSearchWidget::stop_watcher()
{
    if (!m_thread || m_thread->isFinished())
        return;
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(m_watcher, "stop", Qt::QueuedConnection);
        m_thread->wait();
    }
}

void TnSearchWidget::init_title()
{
    m_ui->app_icon_label->setStyleSheet(QStringLiteral("image: url(%1);").arg(tn_logo_path()));
    setWindowIcon(QIcon(tn_logo_path()));
    m_ui->app_title_label->setText(tn_app_name());
    setWindowTitle(tn_app_name());
}

TnAppKeynoteWidget *TnSearchWidget::row(const QString &exe_name)
{
    std::lock_guard<std::mutex> lock(rows_lock);
    const auto found = rows.find(key_of(exe_name));
    return found == rows.end() ? nullptr : found->second.data();
}

void TnSearchWidget::show_windows_tile(QString) { }

void TnSearchWidget::app_status_change(TnAppInfo *p)
{
    if (!p)
        return;
    if (p->pid() != 0)
        add_app_row(p);
    else
        remove_app_row(p);
}

void TnSearchWidget::add_app_row(TnAppInfo *record)
{
    std::lock_guard<std::mutex> lock(rows_lock);
    QPointer<TnAppKeynoteWidget> &entry = rows[key_of(record->exe_name())];
    // A player that comes back with a new process keeps its row: a second one would never be
    // updated and would stay after the player stops.
    if (entry)
        return;
    entry = new TnAppKeynoteWidget(record);
    insert_main_item(entry, true);
}

void TnSearchWidget::remove_app_row(TnAppInfo *record)
{
    std::lock_guard<std::mutex> lock(rows_lock);
    QVBoxLayout *layout = m_ui->main_widget_layout;
    for (int i = layout->indexOf(m_ui->verticalSpacer) + 1; i < layout->count(); ++i) {
        auto *found = qobject_cast<TnAppKeynoteWidget *>(layout->itemAt(i)->widget());
        if (!found || found->process_name() != record->exe_name())
            continue;
        delete layout->takeAt(i);
        rows.erase(key_of(record->exe_name()));
        found->close();
        return;
    }
}

void TnSearchWidget::app_change_signal(TnAppInfo *p)
{
    if (!p)
        return;
    const TnSongSinger published = p->published_song();
    kodata::KoMusicKeynote keynote;
    keynote.set_music_name(published.song.toStdString());
    keynote.set_music_author(published.singer.toStdString());
    keynote.set_music_process(p->exe_name().toStdString());
    {
        std::lock_guard<std::mutex> lock(rows_lock);
        const auto found = rows.find(keynote.music_process());
        if (found != rows.end() && found->second)
            found->second->set_music_texts(published.song, published.singer, QString());
    }
    KoHttpClient::instance()->send_request(kodata::CMD_TN_GET, &keynote, this);
}

void TnSearchWidget::recv(const kodata::KoRespond *respond)
{
    if (respond->err() != kodata::ERROR_OK) {
        TnMessageBoxWidget *box = TnMessageBoxWidget::error_box();
        box->set_title_text(QStringLiteral("貌似出了点问题"));
        box->set_detail_text(KoHttpClient::shown_text(*respond));
        box->show();
        return;
    }
    if (respond->cmd() == kodata::CMD_TN_GET) {
        const kodata::KoMusicKeynoteSearchResp &result = respond->tonal_resp();
        if (result.tonals_size() > 0)
            emit search_res_signal(QVariant::fromValue(shown_result(result.tonals(0))));
        show_search_result(respond);
    } else if (respond->cmd() == kodata::CMD_TN_GET_NOTICE_MSG) {
        // Copied first: a notice's picture is fetched in an event loop of its own.
        const int count = respond->tonal_notices_size();
        if (count > shown_notices_limit)
            qWarning(
                "the server sent %d notices; the first %d are shown", count, shown_notices_limit);
        const std::vector<kodata::KoTonalNoticeMsg> notices(respond->tonal_notices().begin(),
            respond->tonal_notices().begin() + qMin(count, shown_notices_limit));
        for (const kodata::KoTonalNoticeMsg &notice : notices)
            add_notice(notice);
    }
}

void TnSearchWidget::search_res(QVariant v)
{
    const auto keynote = v.value<kodata::KoMusicKeynote>();
    std::lock_guard<std::mutex> lock(rows_lock);
    const auto found = rows.find(keynote.music_process());
    if (found != rows.end() && found->second)
        found->second->set_keynote(QString::fromStdString(keynote.music_keynote()));
}

void TnSearchWidget::show_search_result(const kodata::KoRespond *reply)
{
    const kodata::KoMusicKeynoteSearchResp &result = reply->tonal_resp();
    TnDetailWidget *list = m_ui->detail_widget;
    list->clear_items();
    const QString icon = m_watcher->icon_path(QString::fromStdString(result.music_process()));
    list->set_header(QString::fromStdString(shown_text(result.music_name())), icon);
    const int shown = qMin(result.tonals_size(), shown_key_results_limit);
    if (shown < result.tonals_size())
        qWarning("the server found %d keys for the song; the first %d are shown",
            result.tonals_size(), shown);
    for (int i = 0; i < shown; ++i) {
        const kodata::KoMusicKeynote item = shown_result(result.tonals(i));
        list->add_item(&item, i == 0);
    }
    if (result.tonals_size() == 0) {
        kodata::KoMusicKeynote none;
        none.set_music_keynote(QStringLiteral("未查询到基调").toStdString());
        list->add_item(&none, false);
    }
}

void TnSearchWidget::get_notice_msg()
{
    KoHttpClient::instance()->send_request(kodata::CMD_TN_GET_NOTICE_MSG, nullptr, this);
}

void TnSearchWidget::add_notice(const kodata::KoTonalNoticeMsg &notice)
{
    insert_main_item(new TnNoticeWidget(notice), false);
}

void TnSearchWidget::insert_main_item(QWidget *widget, bool is_row)
{
    if (!widget)
        return;
    widget->setMinimumHeight(64);
    widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QVBoxLayout *layout = m_ui->main_widget_layout;
    const int position = is_row ? layout->indexOf(m_ui->verticalSpacer) + 1
                                : layout->indexOf(m_ui->auto_ctrl_widget);
    layout->insertWidget(position, widget, 0);
}

void TnSearchWidget::home_web()
{
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(home_page)));
}

void TnSearchWidget::alwayOnTop()
{
    // The button has already changed its state when its click arrives.
    if (m_ui->top_btn->isChecked())
        setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    else
        setWindowFlags(windowFlags() & ~Qt::WindowStaysOnTopHint);
    // Applying flags hides the window.
    show();
}
