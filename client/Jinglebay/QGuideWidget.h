#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

namespace Ui {
class QGuideWidget;
}
class QClassBtn;

// The main window's top row: icon, title, minimise and close buttons, and one class button per
// effect page, the favourites first. Choosing a class button marks it alone and asks the main
// window, through the signal bus, to show its page. When the class buttons do not all fit the
// bar's width, it shows those that fit, around the one last chosen (from the first before any
// choice): choosing one near an end brings the classes beyond it into view, and no number of
// classes widens the window.
class QGuideWidget : public QWidget {
    Q_OBJECT

public:
    explicit QGuideWidget(QWidget *parent = nullptr);
    ~QGuideWidget() override;

    // Appends the button of the next page, coloured by its position.
    void add_class_button(const QString &name);

    QList<QClassBtn *> class_buttons() const { return m_class_buttons; }

    // As narrow as its title row and one class button: the window decides the bar's width.
    QSize minimumSizeHint() const override;

private slots:
    void guide_btn_choosed();
    void show_mini();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Shows the class buttons that fit the bar's width around the chosen one, hides the others.
    void show_class_buttons();
    // The room of the class buttons' row, between its margins.
    int class_row_room(int bar_width) const;

    Ui::QGuideWidget *m_ui;
    QStringList m_colours;
    int m_button_count = 0;
    QList<QClassBtn *> m_class_buttons;
    int m_chosen = -1; // position of the class button last chosen, -1 before any choice
};
