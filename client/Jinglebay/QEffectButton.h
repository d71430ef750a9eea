#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class QEffectButton;
}

// One cell of an effect page: a click plays the effect. A class-page cell offers to add the
// effect to the favourites; a favourites cell carries a system-wide shortcut and a menu to set
// or clear it or to remove the favourite. The style sheet paints the cell by its "playing"
// property.
class QEffectButton : public QWidget {
    Q_OBJECT

public:
    QEffectButton(const QString &name, bool is_common, const QString &path, const QString &md5,
        QWidget *parent);
    ~QEffectButton() override;

    // Marks the cell as playing or not; the style sheet follows at once.
    void set_playing(bool b);
    // Shows, registers and stores the shortcut of a favourites cell; (0, 0) clears it.
    void set_button_shortcut(int modifier, int key);
    // A class-page cell offers "add" only while its effect is not a favourite.
    void update_add_button();

    QString md5() const { return m_md5; }
    QString path() const { return m_path; }
    bool is_playing() const { return m_playing; }
    bool is_common() const { return m_is_common; }

signals:
    void clicked();

public slots:
    void effect_clicked();
    void effect_add_common();

private slots:
    void effect_more_act();
    void shortcut_widget_close();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::QEffectButton *m_ui;
    QString m_path;
    QString m_md5;
    bool m_playing = false;
    bool m_is_common;
    // The name as far as it is shown (cut like every server text a window shows), on the
    // button, in its tool tip and in the notice that names the effect.
    QString m_name;
};
