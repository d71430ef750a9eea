/*
 * Turns failures of the local store into message boxes for the user. Store failures and sign-out
 * failures share one box, kept in a guarded pointer so that a later failure rewrites the box that
 * is still open instead of stacking a second one. The quit-time warning builds a fresh box each
 * time and returns it from the callback it registers on the store's connection.
 */
#include "TnStoreFailureBox.h"

#include "KoStoreDatabase.h"
#include "TerminationSignals.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"

#include <QDir>
#include <QPointer>

#include <cstdio>

namespace {
// The store's failure box, while it is open: a later failure of the store is told in it.
QPointer<TnMessageBoxWidget> g_failure_box;

// Reuses the box while it exists; once it is gone, the QPointer reads null and the next failure
// builds a new one. Title and detail are set on every call, so the box shows the latest failure.
TnMessageBoxWidget *failure_box(const QString &detail)
{
    // A box of its own: the error box is the server's and may show over it.
    if (!g_failure_box)
        g_failure_box = new TnMessageBoxWidget(1);
    g_failure_box->set_title_text(QStringLiteral("貌似出了点问题"));
    g_failure_box->set_detail_text(detail);
    g_failure_box->show();
    return g_failure_box;
}
} // namespace

void tn_tell_store_failure(const TnLocalDb &store)
{
    ko_when_store_fails(store.connection(), [](const QString &path, const QString &reason) {
        failure_box(
            QStringLiteral("无法使用本地数据库，登录状态不会被保存。\n%1\n(%2)").arg(path, reason));
    });
}

QObject *tn_tell_sign_out_failure(const TnLocalDb &store)
{
    // Native separators make the path read as the user sees it in the file manager, for example
    // with backslashes on Windows.
    const QString path = QDir::toNativeSeparators(QString::fromStdString(store.path()));
    const QString next = store.sign_out_marked() ? QStringLiteral("下次启动时仍会要求重新登录。")
                                                 : QStringLiteral("下次启动时可能仍是登录状态。");
    return failure_box(QStringLiteral("无法从本地数据库中清除登录状态。%1\n%2\n(%3)")
                           .arg(next, path, store.sign_out_failure()));
}

void tn_tell_unsaved_at_quit(const TnLocalDb &store)
{
    // The callback holds the store by reference, so the store must outlive the quit.
    ko_when_quit_leaves_writes(
        store.connection(), [&store](const QString &path, int count) -> QObject * {
            // A sign-out left pending is finished at the next start, so only a line on standard
            // error is written and no box is returned.
            if (store.sign_out_kept()) {
                std::fprintf(stderr,
                    "error:%s stayed locked; the sign-out is finished at the next start\n",
                    qPrintable(path));
                return nullptr;
            }
            // After a termination signal no box is shown either.
            if (ko::platform::termination_signal())
                return nullptr;
            auto *box = new TnMessageBoxWidget(1);
            box->set_title_text(QStringLiteral("貌似出了点问题"));
            box->set_detail_text(
                QStringLiteral("本地数据库正被其他程序占用，登录状态还有 %1 项更改没有保存。\n%2\n"
                               "占用一结束就会保存并退出；点“好 的”则不保存，直接退出。")
                    .arg(count)
                    .arg(path));
            box->show();
            return box;
        });
}
