#pragma once

#include "KoCommandReceiver.h"
#include "LocalEffectScan.h"
#include "QFramelessWidget.h"

#include <QMap>
#include <QString>

#include <deque>
#include <memory>

class QEffectTableWidget;
namespace kodata {
class KoAnchorEffectMenu;
}
namespace Ui {
class QAssistantWidget;
}

// The sound board's main window: the guide bar, the stack of effect pages and the player
// bar. While it is built it asks the server for the effect menu; the answer makes one page
// per effect class at once; the MP3 files below "anchor" in the working directory are read on a
// thread of their own (LocalEffectScan), and once all are read the menu fills the effect registry
// and the files are matched to the effects by their digest. Until then the board stands as it did
// before the reply, so the window, its shortcuts and the quit never wait for a slow file, and
// which favourites stay is decided only once every file that could be read has been.
class QAssistantWidget : public QFramelessWidget, public KoCommandReceiver {
    Q_OBJECT

public:
    // The most class pages (and class buttons) one menu makes; later classes get none, with a
    // line in the log, though their effects still count as listed. A real menu has a handful;
    // each page is a grid and a page bar of its own, and thousands of them froze the window
    // for seconds and took hundreds of MB.
    static constexpr int class_pages_limit = 32;

    explicit QAssistantWidget(QWidget *parent = nullptr);
    ~QAssistantWidget() override;

    void recv(const kodata::KoRespond *reply) override;

signals:
    void recv_menu_done_signal();

protected:
    // The desktop closing the window (Alt+F4, the taskbar) hides it, and the tray brings it
    // back. Without a tray nothing could, and a second start would only find this one running:
    // the program ends instead.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void effect_table_page_change(int table_index);
    void recv_menu_done();
    void show_mini(bool b);
    // The store could be read again after a lock: the favourites and the shortcut switch as
    // stored.
    void store_readable();
    // Every file below "anchor" has been read: the menu waiting for it is taken.
    void local_effects_scanned(const LocalEffectScan::Files &files);

private:
    void send_menu_request();
    // False when the page limit left the class without a page.
    bool add_class_page(const QString &name);
    void add_common_page();
    QEffectTableWidget *find_class_page(const QString &name) const;
    // Puts each file whose digest the menu lists on its effect's class page.
    void place_local_effects(const LocalEffectScan::Files &files);
    // Applies the stored shortcut switch, unless it cannot be read.
    void reapply_shortcut_switch();

    std::unique_ptr<Ui::QAssistantWidget> ui;
    QMap<QString, QEffectTableWidget *> class_pages;
    QEffectTableWidget *common_page = nullptr;
    LocalEffectScan *m_scan;
    // Menus whose scan has not ended yet, in the order of their scans.
    std::deque<std::unique_ptr<kodata::KoAnchorEffectMenu>> m_menus_scanning;
};
