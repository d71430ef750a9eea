#include "QEffectTableWidget.h"

#include "AnchorEffect.h"
#include "AnchorEffectRegistry.h"
#include "FavouritesTable.h"
#include "KoCommonAudioTable.h"
#include "QAnchorSigBus.h"
#include "QEffectButton.h"
#include "ui_QEffectTableWidget.h"

namespace {
struct GridShape {
    int rows;
    int columns;
};
const GridShape favourites_grid { 6, 2 };
const GridShape class_grid { 5, 3 };
} // namespace

QEffectTableWidget::QEffectTableWidget(bool is_common, QWidget *parent)
    : QWidget(parent)
    , m_ui(new Ui::QEffectTableWidget)
    , m_is_common(is_common)
{
    m_ui->setupUi(this);
    const GridShape shape = m_is_common ? favourites_grid : class_grid;
    m_ui->btn_table->setRowCount(shape.rows);
    m_ui->btn_table->setColumnCount(shape.columns);
    m_ui->page_w->setVisible(!m_is_common);
    fit_cells();

    QAnchorSigBus *bus = QAnchorSigBus::instance();
    if (m_is_common) {
        connect(bus, SIGNAL(effect_add_common(const QString &)), this,
            SLOT(effect_add_common(const QString &)));
        connect(bus, SIGNAL(effect_del_common(const QString &)), this,
            SLOT(effect_del_common(const QString &)));
    }
    connect(bus, SIGNAL(playing_sig(const QString &, bool)), this,
        SLOT(player_status(const QString &, bool)));
    connect(m_ui->page_w, SIGNAL(page_changed_sig(int)), this, SLOT(page_changed(int)));
}

QEffectTableWidget::~QEffectTableWidget()
{
    delete m_ui;
}

int QEffectTableWidget::rows() const
{
    return m_ui->btn_table->rowCount();
}

int QEffectTableWidget::columns() const
{
    return m_ui->btn_table->columnCount();
}

QEffectButton *QEffectTableWidget::cell(int row, int column) const
{
    return qobject_cast<QEffectButton *>(m_ui->btn_table->cellWidget(row, column));
}

QList<QEffectButton *> QEffectTableWidget::cells() const
{
    QList<QEffectButton *> found;
    for (int r = 0; r < rows(); ++r) {
        for (int c = 0; c < columns(); ++c) {
            if (QEffectButton *button = cell(r, c))
                found.append(button);
        }
    }
    return found;
}

QEffectButton *QEffectTableWidget::place_effect(const std::shared_ptr<AnchorEffect> &effect)
{
    if (m_column >= columns()) {
        m_column = 0;
        ++m_row;
    }
    if (m_row >= rows()) {
        // The favourites page stops when full; further stored favourites get no cell. A class
        // page starts over at the first cell, replacing what is there, until it is laid out.
        if (m_is_common)
            return nullptr;
        m_row = 0;
    }
    auto *button
        = new QEffectButton(effect->name(), m_is_common, effect->path(), effect->md5(), this);
    m_ui->btn_table->setCellWidget(m_row, m_column, button);
    ++m_column;
    connect(button, SIGNAL(clicked()), this, SLOT(effect_choose()));
    return button;
}

void QEffectTableWidget::add_effect_button(
    const std::shared_ptr<AnchorEffect> &effect, int modifier, int key)
{
    if (!effect)
        return;
    if (m_is_common) {
        if (QEffectButton *button = place_effect(effect))
            button->set_button_shortcut(modifier, key);
        return;
    }
    // A class page gets a cell only while its first page has room: the file scan adds every
    // effect and show_page() lays the page out right afterwards, so cells beyond it would only
    // be made to be replaced (with thousands of files they cost more than hashing them).
    const int cells = rows() * columns();
    if (m_effects.size() < cells)
        place_effect(effect);
    m_effects.append(effect);
    m_ui->page_w->set_page_count((m_effects.size() + cells - 1) / cells);
}

void QEffectTableWidget::clear_grid()
{
    m_current = nullptr;
    // The table deletes the cells it clears later, from the event loop.
    m_ui->btn_table->clearContents();
    m_row = 0;
    m_column = 0;
}

void QEffectTableWidget::show_page(int n)
{
    if (n < 1)
        return;
    clear_grid();
    const int cells = rows() * columns();
    const int first = cells * (n - 1);
    const int remaining = m_effects.size() - first;
    if (remaining < 1)
        return;
    const int last = first + qMin(remaining, cells);
    for (int i = first; i < last; ++i)
        place_effect(m_effects[i]);
}

void QEffectTableWidget::refresh_common()
{
    clear_grid();
    const QList<KoCommonAudioItem> stored = favourites_table().load_all();
    for (const KoCommonAudioItem &item : stored)
        add_common_item(QString::fromStdString(item.md5), item.modifier, item.key);
}

void QEffectTableWidget::refresh()
{
    if (m_is_common) {
        refresh_common();
        return;
    }
    const auto shown = cells();
    for (QEffectButton *button : shown)
        button->update_add_button();
}

void QEffectTableWidget::add_common_item(const QString &md5, int modifier, int key)
{
    AnchorEffectRegistry *registry = AnchorEffectRegistry::instance();
    KoCommonAudioTable &table = favourites_table();
    const std::string digest = md5.toStdString();
    const std::shared_ptr<AnchorEffect> effect = registry->find(digest);
    if (effect) {
        // Shown only once it is stored, so a refused insert never looks like a favourite.
        table.add_common(digest);
        if (table.has_common(digest))
            add_effect_button(effect, modifier, key);
    } else if (registry->menu_arrived()) {
        // The menu no longer lists the effect.
        table.remove_common(digest);
    }
    // Before a good menu reply nothing is known about the effect: keep the favourite.
}

void QEffectTableWidget::effect_choose()
{
    auto *clicked = qobject_cast<QEffectButton *>(sender());
    if (!clicked)
        return;
    if (m_current)
        m_current->set_playing(false);
    m_current = clicked;
    m_current->set_playing(true);
}

void QEffectTableWidget::page_changed(int page)
{
    if (m_is_common)
        refresh_common();
    else
        show_page(page);
}

void QEffectTableWidget::effect_add_common(const QString &md5)
{
    if (favourites_table().has_common(md5.toStdString()))
        return;
    add_common_item(md5, 0, 0);
}

void QEffectTableWidget::effect_del_common(const QString &md5)
{
    favourites_table().remove_common(md5.toStdString());
    refresh_common();
}

void QEffectTableWidget::player_status(const QString &md5, bool b)
{
    const auto shown = cells();
    for (QEffectButton *button : shown) {
        if (button->md5() == md5)
            button->set_playing(b);
    }
}

void QEffectTableWidget::resizeEvent(QResizeEvent *event)
{
    fit_cells();
    QWidget::resizeEvent(event);
}

void QEffectTableWidget::fit_cells()
{
    QTableWidget *table = m_ui->btn_table;
    for (int r = 0; r < table->rowCount(); ++r)
        table->setRowHeight(r, table->height() / table->rowCount());
    for (int c = 0; c < table->columnCount(); ++c)
        table->setColumnWidth(c, table->width() / table->columnCount());
}
