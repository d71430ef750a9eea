/*
 * Checks app.css in the working directory once a second and sets its text as the application's
 * style sheet, but only when that text differs from the last one applied.
 */
#include "QUpdateSkinWidget.h"

#include <QApplication>
#include <QFile>
#include <QTimer>

QUpdateSkinWidget::QUpdateSkinWidget(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(1000);
    connect(m_timer, SIGNAL(timeout()), this, SLOT(update_style()));
    m_timer->start();
}

void QUpdateSkinWidget::update_style()
{
    // One remembered text for the whole process, whichever re-reader applied it.
    static QString applied;
    QFile file(QStringLiteral("app.css"));
    QString text;
    if (file.open(QIODevice::ReadOnly))
        text = QString::fromUtf8(file.readAll());
    // Comparing first leaves the sheet alone while the text stays the same.
    if (text != applied) {
        qApp->setStyleSheet(text);
        applied = text;
    }
}
