#include "PlayFailureBox.h"

#include "QEffectPlayer.h"
#include "QWarningWidget.h"

#include <QLabel>
#include <QPushButton>

void jb_tell_play_failures(QEffectPlayer *player)
{
    QObject::connect(player, &QEffectPlayer::no_output_device, [] {
        auto *box = new QWarningWidget;
        box->msg_title()->setText(QStringLiteral("出了点问题"));
        box->msg_label()->setWordWrap(true);
        box->msg_label()->setText(
            QStringLiteral("没有找到可用的声音输出设备，音效无法播放。\n"
                           "请连接音箱或耳机，或启动系统的声音服务，然后重新打开程序。"));
        box->cancel_btn()->hide();
        box->show();
    });
}
