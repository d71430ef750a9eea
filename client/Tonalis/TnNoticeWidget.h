#pragma once

#include "kotonal.pb.h"

#include <QPixmap>
#include <QWidget>

#include <memory>

namespace Ui {
class TnNoticeWidget;
}
class QMovie;

// One server notice in the main window: its text, or its picture (a still picture scaled to the
// label's width, or an animation scaled to the label). A press of any mouse button opens the
// notice's link in the browser and closes the notice.
class TnNoticeWidget : public QWidget {
    Q_OBJECT
public:
    // A picture host that has not answered by then is given up; the notice stays empty.
    static constexpr int default_fetch_limit_ms = 15000;
    // A picture larger than this is given up as a failed one, as soon as its announced length
    // or the bytes that came show it: a notice's label is about 300 x 60 pixels, and even a
    // long animation for it takes well under a MiB.
    static constexpr qint64 picture_size_limit = 4 * 1024 * 1024;
    // For tests; a value of 0 or less puts the default back.
    static void set_fetch_limit_ms(int milliseconds);
    static int fetch_limit_ms();

    // Returns once the notice's picture, if it has one, was fetched (in an event loop of its
    // own, so other events are served meanwhile) and saved under the temporary folder; or
    // given up, when the program quits meanwhile.
    explicit TnNoticeWidget(const kodata::KoTonalNoticeMsg &notice, QWidget *parent = nullptr);
    ~TnNoticeWidget() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void load_picture();
    void fit_still_picture();

    std::unique_ptr<Ui::TnNoticeWidget> m_ui;
    kodata::KoTonalNoticeMsg m_notice;
    QPixmap m_still_picture;
    std::unique_ptr<QMovie> m_movie;
    bool m_still = false;
    // The label width the shown still picture was scaled for; -1 before the first.
    int m_still_width = -1;
};
