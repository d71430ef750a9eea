#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class QClassBtn;
}
class QSizeAnimationEx;

// One button of the guide bar: the first character of a page's class name on a coloured disc,
// with a strip under it that marks the chosen page.
class QClassBtn : public QWidget {
    Q_OBJECT

public:
    QClassBtn(int index, const QString &colour, const QString &name);
    ~QClassBtn() override;

    // Colours the strip and emits choosed() when b, clears the strip otherwise.
    void set_selected(bool b);

    int index() const { return m_index; }
    QString colour() const { return m_colour; }

signals:
    void choosed();

public slots:
    void class_btn_clicked(bool c);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Ui::QClassBtn *m_ui;
    int m_index;
    QString m_colour;
    QSizeAnimationEx *m_zoom;
};
