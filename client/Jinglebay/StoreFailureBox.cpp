/*
 * Registers the handlers that open the failure box when the store cannot be used and when a quit
 * would leave changes unwritten.
 */
#include "StoreFailureBox.h"

#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "QWarningWidget.h"
#include "TerminationSignals.h"

#include <QLabel>
#include <QPushButton>

void jb_tell_store_failure(const KoLocalDb &store)
{
    // The box is only built when the store reports a failure, and word wrap keeps a long path and
    // reason within its width.
    ko_when_store_fails(store.connection(), [](const QString &path, const QString &reason) {
        auto *box = new QWarningWidget;
        box->msg_title()->setText(QStringLiteral("出了点问题"));
        box->msg_label()->setWordWrap(true);
        box->msg_label()->setText(
            QStringLiteral("无法使用本地数据库，常用音效和设置不会被保存。\n%1\n(%2)")
                .arg(path, reason));
        box->cancel_btn()->hide();
        box->show_after_input();
    });
}

void jb_tell_unsaved_at_quit(const KoLocalDb &store)
{
    ko_when_quit_leaves_writes(store.connection(), [](const QString &path, int count) -> QObject * {
        // A quit by a termination signal opens no box and hands back null instead.
        if (ko::platform::termination_signal())
            return nullptr;
        auto *box = new QWarningWidget;
        box->msg_title()->setText(QStringLiteral("出了点问题"));
        box->msg_label()->setWordWrap(true);
        box->msg_label()->setText(
            QStringLiteral("本地数据库正被其他程序占用，还有 %1 项更改没有保存。\n%2\n"
                           "占用一结束就会保存并退出；点“确 定”则不保存，直接退出。")
                .arg(count)
                .arg(path));
        // Only the confirm button stays, and it just closes the box.
        box->cancel_btn()->hide();
        box->show_after_input();
        // Returned so the caller can wait on it until it closes.
        return box;
    });
}
