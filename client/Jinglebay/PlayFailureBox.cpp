/*
 * Connects each of the player's two failure signals to its own message, and every emission builds
 * and shows a new warning box with that message and its cancel button hidden.
 */
#include "PlayFailureBox.h"

#include "QEffectPlayer.h"
#include "QWarningWidget.h"

#include <QLabel>
#include <QPushButton>

namespace {

void show_failure(const QString &text)
{
    auto *box = new QWarningWidget;
    box->msg_title()->setText(QStringLiteral("出了点问题"));
    box->msg_label()->setWordWrap(true);
    box->msg_label()->setText(text);
    box->cancel_btn()->hide();
    box->show_after_input();
}

} // namespace

void jb_tell_play_failures(QEffectPlayer *player)
{
    // No context object is given, so each connection lasts as long as the player.
    QObject::connect(player, &QEffectPlayer::no_output_device, [] {
        show_failure(QStringLiteral("没有找到可用的声音输出设备，音效无法播放。\n"
                                    "请连接音箱或耳机，或启动系统的声音服务，然后重新打开程序。"));
    });
    QObject::connect(player, &QEffectPlayer::output_failed, [] {
        show_failure(QStringLiteral("声音输出中断了，正在播放的音效已停止。\n"
                                    "请检查音箱、耳机或系统的声音服务，然后再播放一次。"));
    });
}
