#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class QEffectTableWidget;
}
class AnchorEffect;
class QEffectButton;

// One page of the main window's stack: a fixed grid of effect cells with a page bar below.
// A class page holds every effect found for its class and shows them 15 at a time; the
// favourites page shows up to 12 stored favourites, rebuilt from the store each time.
class QEffectTableWidget : public QWidget {
    Q_OBJECT

public:
    QEffectTableWidget(bool is_common, QWidget *parent = nullptr);
    ~QEffectTableWidget() override;

    // Puts a cell for the effect into the next free cell. A class page also remembers the
    // effect and counts its pages; the favourites page gives the cell the shortcut.
    void add_effect_button(
        const std::shared_ptr<AnchorEffect> &effect, int modifier = 0, int key = 0);
    // Lays out page n (from 1) of a class page; n < 1 does nothing.
    void show_page(int n);
    // Rebuilds the favourites page from the store.
    void refresh_common();
    // Called when the page becomes the current one.
    void refresh();
    // Shows one favourite, storing it first; drops a stored favourite that has left the menu.
    void add_common_item(const QString &md5, int modifier, int key);

    bool is_common() const { return m_is_common; }
    int rows() const;
    int columns() const;
    // The cell at (row, column), or null.
    QEffectButton *cell(int row, int column) const;
    // Every cell of the grid, row by row.
    QList<QEffectButton *> cells() const;

public slots:
    void effect_choose();
    void page_changed(int page);

private slots:
    void effect_add_common(const QString &md5);
    void effect_del_common(const QString &md5);
    void player_status(const QString &md5, bool b);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QEffectButton *place_effect(const std::shared_ptr<AnchorEffect> &effect);
    void clear_grid();
    void fit_cells();

    Ui::QEffectTableWidget *m_ui;
    bool m_is_common;
    int m_row = 0;
    int m_column = 0;
    // Cleared cells are deleted later and a shortcut can still click one before that, so the
    // last clicked cell is watched rather than trusted.
    QPointer<QEffectButton> m_current;
    QList<std::shared_ptr<AnchorEffect>> m_effects;
};
