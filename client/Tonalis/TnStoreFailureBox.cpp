#include "TnStoreFailureBox.h"

#include "KoStoreDatabase.h"
#include "TnLocalDb.h"
#include "TnMessageBoxWidget.h"

void tn_tell_store_failure(const TnLocalDb &store)
{
    ko_when_store_fails(store.connection(), [](const QString &path, const QString &reason) {
        // A box of its own: the error box is the server's and may show over it.
        auto *box = new TnMessageBoxWidget(1);
        box->set_title_text(QStringLiteral("貌似出了点问题"));
        box->set_detail_text(
            QStringLiteral("无法使用本地数据库，登录状态不会被保存。\n%1\n(%2)").arg(path, reason));
        box->show();
    });
}
