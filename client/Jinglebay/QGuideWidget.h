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
// window, through the signal bus, to show its page.
class QGuideWidget : public QWidget {
    Q_OBJECT

public:
    explicit QGuideWidget(QWidget *parent = nullptr);
    ~QGuideWidget() override;

    // Appends the button of the next page, coloured by its position.
    void add_class_button(const QString &name);

    QList<QClassBtn *> class_buttons() const { return m_class_buttons; }

private slots:
    void guide_btn_choosed();
    void show_mini();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::QGuideWidget *m_ui;
    QStringList m_colours;
    int m_button_count = 0;
    QList<QClassBtn *> m_class_buttons;
};
