#pragma once

#include "TnAppInfoMetaType.h"

#include <QPushButton>

#include <memory>

namespace Ui {
class TnAppKeynoteWidget;
}

// One running player's row in the main window: its picture, the song and singer it plays and
// the first key found for that song. A click asks for the song's key again. Deleted when
// closed.
class TnAppKeynoteWidget : public QPushButton {
    Q_OBJECT
public:
    // The record is not owned: records live until the process ends.
    explicit TnAppKeynoteWidget(TnAppInfo *record, QWidget *parent = nullptr);
    ~TnAppKeynoteWidget() override;

    void set_music_texts(const QString &song, const QString &singer, const QString &keynote);
    void set_keynote(const QString &keynote);
    // The player's executable name, e.g. "KuGou.exe".
    QString process_name() const;
    TnAppInfo *record() const { return m_record; }
    // Song and singer take a third of the row's width each, the key two thirds, each label
    // elided again to its new width.
    void fit_labels();

private slots:
    void app_keynote_clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::TnAppKeynoteWidget> m_ui;
    TnAppInfo *m_record;
};
