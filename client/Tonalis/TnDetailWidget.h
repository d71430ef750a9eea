#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class TnDetailWidget;
}
namespace kodata {
class KoMusicKeynote;
}
class QButtonGroup;

// The key result list of the main window: a header with the player's picture and the song's
// name, then one checkable TnDetailItemWidget per result of the last search; at most one is
// checked.
class TnDetailWidget : public QWidget {
    Q_OBJECT
public:
    explicit TnDetailWidget(QWidget *parent = nullptr);
    ~TnDetailWidget() override;

    // Closes (and so deletes) every item; the form's trailing spacer goes too.
    void clear_items();
    // Appends an item for the result (read during the call only). An item added checked hands
    // its key text to the plug-in control twice in a row: once as it becomes checked and once
    // more from the explicit toggled() that follows.
    void add_item(const kodata::KoMusicKeynote *result, bool checked);
    // The icon through the header label's style sheet (an empty path shows no picture), the
    // name elided to the label.
    void set_header(const QString &music_name, const QString &icon_path);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::TnDetailWidget> m_ui;
    QButtonGroup *m_buttons;
    int m_next_position = 1;
};
