#pragma once

#include "KoCommandReceiver.h"
#include "TnAppInfoMetaType.h"
#include "TnFramelessWidget.h"
#include "kodata.pb.h"

#include <QPointer>
#include <QVariant>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Ui {
class TnSearchWidget;
}
class QThread;
class TnAppKeynoteWidget;
class TnTitleEnum;
class TnTrayWidget;

Q_DECLARE_METATYPE(kodata::KoMusicKeynote)

// The main window: one row per running player, the keys found for the last song in the result
// list, the server's notices and the automatic-mode strip. It runs the player watcher on a
// thread of its own, asks the server for the key of every new song (6003) and fetches the
// notices once (6008); every failed answer shows the error box. Opened by the login window,
// never deleted while the program runs; closing it ends the program.
class TnSearchWidget : public TnFramelessWidget, public KoCommandReceiver {
    Q_OBJECT
public:
    // The maker's home page, opened by the title bar's home button.
    static const char home_page[];
    // The most key results and notices one answer shows; the rest are left out, with a line
    // in the log. A real answer has a handful; each shown one is a widget of its own, and
    // thousands of them froze the window for seconds and took hundreds of MB.
    static constexpr int shown_key_results_limit = 50;
    static constexpr int shown_notices_limit = 20;
    // The most of a key result's texts (song, singer, key; and the answer's song) that reach
    // the window, in bytes of UTF-8: laying out megabytes of text froze it for seconds.
    static constexpr int key_text_limit = 1024;

    explicit TnSearchWidget(QWidget *parent = nullptr);
    ~TnSearchWidget() override;

    void recv(const kodata::KoRespond *respond) override;

    TnTitleEnum *watcher() const { return m_watcher; }
    QThread *worker_thread() const { return m_thread; }
    TnTrayWidget *tray() const { return m_tray; }
    // The row of a player by executable name, or null.
    TnAppKeynoteWidget *row(const QString &exe_name);

signals:
    void search_res_signal(QVariant);

public slots:
    void show_windows_tile(QString msg);
    void app_change_signal(TnAppInfo *p);
    void app_status_change(TnAppInfo *p);
    void search_res(QVariant v);
    void home_web();
    void get_notice_msg();
    void alwayOnTop();
    // Tells the watcher to stop and waits for its thread; the program calls it at quit,
    // before the application object goes. Safe to call twice.
    void stop_watcher();

private:
    void init_title();
    void add_app_row(TnAppInfo *record);
    void remove_app_row(TnAppInfo *record);
    void add_notice(const kodata::KoTonalNoticeMsg &notice);
    void insert_main_item(QWidget *widget, bool is_row);
    void show_search_result(const kodata::KoRespond *reply);

    std::unique_ptr<Ui::TnSearchWidget> m_ui;
    TnTrayWidget *m_tray = nullptr;
    TnTitleEnum *m_watcher = nullptr;
    QThread *m_thread = nullptr;
    // Each running player's row by executable name (UTF-8). A row deletes itself on close,
    // so the pointers are guarded.
    std::map<std::string, QPointer<TnAppKeynoteWidget>> rows;
    std::mutex rows_lock;
};
