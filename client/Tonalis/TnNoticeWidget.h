#pragma once

#include "kotonal.pb.h"

#include <QPixmap>
#include <QStringList>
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
    // A picture that declares more pixels than this is not decoded and shows as a failed one:
    // a small file can declare a picture of gigabytes. Far above any banner for the label.
    static constexpr qint64 picture_pixel_limit = 2048 * 2048;
    // A JPEG of more scans than this is not decoded and shows as a failed one. Encoders write a
    // dozen or so (a progressive picture as libjpeg writes it: 10), yet each scan costs the
    // decoder a pass over the whole picture.
    static constexpr int jpeg_scan_limit = 256;
    // The most of a notice's text that reaches the label, in UTF-16 units, and the most lines
    // shown; the label shows one line per line of the text, each cut with an ellipsis at the
    // label's width. Far above any real notice; a text of megabytes would freeze the window
    // and widen it past the screen.
    static constexpr int text_length_limit = 1024;
    static constexpr int text_line_limit = 4;
    // For tests; a value of 0 or less puts the default back.
    static void set_fetch_limit_ms(int milliseconds);
    static int fetch_limit_ms();

    // Returns once the notice's picture, if it has one, was fetched and saved under the
    // temporary folder, and a still picture decoded on a thread of its own (each waited for in
    // an event loop of its own, so other events are served meanwhile); or given up, when the
    // program quits meanwhile.
    explicit TnNoticeWidget(const kodata::KoTonalNoticeMsg &notice, QWidget *parent = nullptr);
    ~TnNoticeWidget() override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void load_picture();
    void fit_still_picture();
    void fit_text();

    std::unique_ptr<Ui::TnNoticeWidget> m_ui;
    kodata::KoTonalNoticeMsg m_notice;
    QPixmap m_still_picture;
    std::unique_ptr<QMovie> m_movie;
    bool m_still = false;
    // The label width the shown still picture was scaled for; -1 before the first.
    int m_still_width = -1;
    // The notice's text as far as it is shown (cut to the limits above), and the label width
    // it was last elided for; -1 before the first.
    QStringList m_text_lines;
    int m_text_width = -1;
};
