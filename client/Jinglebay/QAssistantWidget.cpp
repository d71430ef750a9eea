#include "QAssistantWidget.h"

#include "AnchorEffectRegistry.h"
#include "JbTrayWidget.h"
#include "KoCommonConfigTable.h"
#include "KoConfigKeys.h"
#include "KoHttpClient.h"
#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "KoStoreWrites.h"
#include "ProductName.h"
#include "QAnchorSigBus.h"
#include "QEffectTableWidget.h"
#include "QWarningWidget.h"
#include "kodata.pb.h"
#include "ui_QAssistantWidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QIcon>
#include <QSystemTrayIcon>

QAssistantWidget::QAssistantWidget(QWidget *parent)
    : QFramelessWidget(parent)
    , ui(std::make_unique<Ui::QAssistantWidget>())
    , m_scan(new LocalEffectScan(this))
{
    ui->setupUi(this);
    new JbTrayWidget(this);

    while (QWidget *placeholder = ui->effect_page_stack_w->widget(0)) {
        ui->effect_page_stack_w->removeWidget(placeholder);
        delete placeholder;
    }

    setWindowIcon(QIcon(QStringLiteral(":/Jinglebay/Resources/1.png")));
    setWindowTitle(product_name());

    QAnchorSigBus *bus = QAnchorSigBus::instance();
    connect(bus, SIGNAL(effect_table_change(int)), this, SLOT(effect_table_page_change(int)));
    connect(this, SIGNAL(recv_menu_done_signal()), this, SLOT(recv_menu_done()));
    connect(bus, SIGNAL(minium_sig(bool)), this, SLOT(show_mini(bool)));
    connect(m_scan, &LocalEffectScan::scanned, this, &QAssistantWidget::local_effects_scanned);

    if (KoStoreConnection *store = KoLocalDb::instance()->connection(); store && store->writes())
        connect(store->writes(), &KoStoreWrites::readable, this, &QAssistantWidget::store_readable);

    add_common_page();
    send_menu_request();
}

QAssistantWidget::~QAssistantWidget() = default;

void QAssistantWidget::send_menu_request()
{
    kodata::KoAnchorEffectMenu menu;
    menu.set_identity(std::string("koanchor_") + "tonecrate");
    KoHttpClient::instance()->send_request(kodata::CMD_ANCHOR_GET_MENU, &menu, this);
}

void QAssistantWidget::add_common_page()
{
    common_page = new QEffectTableWidget(true, nullptr);
    ui->effect_page_stack_w->addWidget(common_page);
    ui->guide_w->add_class_button(QStringLiteral("常用"));
}

bool QAssistantWidget::add_class_page(const QString &name)
{
    if (name.isEmpty())
        return true;
    // The favourites page is the stack's first.
    if (ui->effect_page_stack_w->count() - 1 >= class_pages_limit)
        return false;
    auto *page = new QEffectTableWidget(false, nullptr);
    ui->effect_page_stack_w->addWidget(page);
    ui->guide_w->add_class_button(name);
    // A later class of the same name takes the entry; the earlier page stays, empty.
    class_pages.insert(name, page);
    return true;
}

QEffectTableWidget *QAssistantWidget::find_class_page(const QString &name) const
{
    return class_pages.value(name, nullptr);
}

void QAssistantWidget::recv(const kodata::KoRespond *reply)
{
    if (reply->err() != kodata::ERROR_OK) {
        QWarningWidget::show_message(
            QStringLiteral("出了点问题"), KoHttpClient::shown_text(*reply), 2000);
        return;
    }
    // Only a menu counts as one: a good answer to another command, or one without the menu
    // field, says nothing about which effects exist, and taking it for an empty menu would
    // delete every favourite.
    if (!carries_effect_menu(*reply)) {
        QWarningWidget::show_message(
            QStringLiteral("出了点问题"), QStringLiteral("服务器的回复里没有效果菜单"), 2000);
        return;
    }
    int left_out = 0;
    for (const kodata::KoAnchorEffectClass &effect_class : reply->anchor_menu().classes()) {
        if (!add_class_page(QString::fromStdString(effect_class.name())))
            ++left_out;
    }
    if (left_out > 0)
        qWarning("the effect menu lists more than %d classes; %d of them get no page",
            class_pages_limit, left_out);
    // The menu is taken once the local files are read (local_effects_scanned).
    m_menus_scanning.push_back(std::make_unique<kodata::KoAnchorEffectMenu>(reply->anchor_menu()));
    m_scan->start(QStringLiteral("anchor"));
}

void QAssistantWidget::local_effects_scanned(const LocalEffectScan::Files &files)
{
    if (m_menus_scanning.empty())
        return;
    const std::unique_ptr<kodata::KoAnchorEffectMenu> menu = std::move(m_menus_scanning.front());
    m_menus_scanning.pop_front();
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    registry->set_menu_arrived();
    for (const kodata::KoAnchorEffectClass &effect_class : menu->classes()) {
        // Every listed effect counts, shown or not: a favourite of it is kept.
        for (const kodata::KoAnchorEffect &effect : effect_class.effects())
            registry->add(effect);
    }
    place_local_effects(files);
    emit recv_menu_done_signal();
}

void QAssistantWidget::recv_menu_done()
{
    common_page->refresh_common();
    for (QEffectTableWidget *page : qAsConst(class_pages))
        page->show_page(1);
    reapply_shortcut_switch();
}

void QAssistantWidget::reapply_shortcut_switch()
{
    KoCommonConfigTable *settings = KoLocalDb::instance()->config_table();
    const KoConfigLookup on = settings ? settings->look_up(ko_config_key::shortcut_enable)
                                       : KoConfigLookup { true, false, KoConfigValue("") };
    // A switch that could not be read is not off: store_readable() applies it later.
    if (on.known)
        ui->control_w->shortcut_enabled(on.value.to_bool() ? 1 : 0);
}

void QAssistantWidget::store_readable()
{
    // Before the menu the favourites page has nothing to show.
    if (!AnchorEffectRegistry::instance()->menu_arrived())
        return;
    common_page->refresh_common();
    reapply_shortcut_switch();
}

void QAssistantWidget::place_local_effects(const LocalEffectScan::Files &files)
{
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    for (const LocalEffectScan::File &file : files) {
        // An unreadable file has no digest; it must not pass for an effect listed without one.
        if (file.md5.isEmpty())
            continue;
        const auto effect = registry->find(file.md5.toStdString());
        if (!effect)
            continue;
        QEffectTableWidget *page = find_class_page(effect->class_name());
        if (!page)
            continue;
        effect->set_path(file.path);
        page->add_effect_button(effect, 0, 0);
    }
}

void QAssistantWidget::effect_table_page_change(int table_index)
{
    ui->effect_page_stack_w->setCurrentIndex(table_index);
    if (auto *page
        = qobject_cast<QEffectTableWidget *>(ui->effect_page_stack_w->widget(table_index)))
        page->refresh();
}

void QAssistantWidget::closeEvent(QCloseEvent *event)
{
    QFramelessWidget::closeEvent(event);
    if (event->isAccepted() && !QSystemTrayIcon::isSystemTrayAvailable())
        QCoreApplication::quit();
}

void QAssistantWidget::show_mini(bool b)
{
    if (b) {
        // Without a tray nothing could bring a hidden window back.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            hide();
        else
            showMinimized();
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    activateWindow();
}
