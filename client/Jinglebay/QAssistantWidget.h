#pragma once

#include "KoCommandReceiver.h"
#include "QFramelessWidget.h"

#include <QMap>
#include <QString>

#include <memory>

class QEffectTableWidget;
namespace Ui {
class QAssistantWidget;
}

// The sound board's main window: the guide bar, the stack of effect pages and the player
// bar. While it is built it asks the server for the effect menu; the answer makes one page
// per effect class, fills the effect registry, and the MP3 files below "anchor" in the
// working directory are matched to the effects by their digest.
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

private:
    void send_menu_request();
    // False when the page limit left the class without a page.
    bool add_class_page(const QString &name);
    void add_common_page();
    QEffectTableWidget *find_class_page(const QString &name) const;
    void scan_local_effects();
    // Applies the stored shortcut switch, unless it cannot be read.
    void reapply_shortcut_switch();

    std::unique_ptr<Ui::QAssistantWidget> ui;
    QMap<QString, QEffectTableWidget *> class_pages;
    QEffectTableWidget *common_page = nullptr;
};
