#pragma once

#include <QPushButton>

#include <memory>

namespace Ui {
class TnDetailItemWidget;
}
namespace kodata {
class KoMusicKeynote;
}

// One result of a key search in the result list: key, scale, song and singer on a checkable
// button. Becoming checked hands the result's key text to the plug-in control. Deleted on close.
class TnDetailItemWidget : public QPushButton {
    Q_OBJECT
public:
    // The result is read during the call only.
    explicit TnDetailItemWidget(const kodata::KoMusicKeynote *result, QWidget *parent = nullptr);
    ~TnDetailItemWidget() override;

    // The result's key text as received.
    const QString &keynote() const { return m_keynote; }

public slots:
    void enable_keynote(bool b);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::TnDetailItemWidget> m_ui;
    QString m_keynote;
};
