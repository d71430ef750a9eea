#include "StoreFailureBox.h"

#include "KoLocalDb.h"
#include "KoStoreDatabase.h"
#include "QWarningWidget.h"

#include <QLabel>
#include <QPushButton>

void jb_tell_store_failure(const KoLocalDb &store)
{
    ko_when_store_fails(store.connection(), [](const QString &path, const QString &reason) {
        auto *box = new QWarningWidget;
        box->msg_title()->setText(QStringLiteral("出了点问题"));
        box->msg_label()->setWordWrap(true);
        box->msg_label()->setText(
            QStringLiteral("无法使用本地数据库，常用音效和设置不会被保存。\n%1\n(%2)")
                .arg(path, reason));
        box->cancel_btn()->hide();
        box->show();
    });
}
