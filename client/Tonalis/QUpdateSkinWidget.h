#pragma once

#include <QObject>

class QTimer;

// Applies "app.css" from the working directory as the application's style sheet whenever its
// text changes, checked once a second from construction on; a missing file counts as empty
// text, so deleting the file clears the sheet. Not a widget, despite its name.
class QUpdateSkinWidget : public QObject {
    Q_OBJECT

public:
    explicit QUpdateSkinWidget(QObject *parent = nullptr);

public slots:
    void update_style();

private:
    QTimer *m_timer;
};
