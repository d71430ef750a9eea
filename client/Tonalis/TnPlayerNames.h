#pragma once

#include <QString>

// Executable names of the watched players. The record picks its title normaliser by them and
// the watcher's player table lists them; both compare them exactly (letter case counts).
namespace tn_player {
inline const QString kugou = QStringLiteral("KuGou.exe");
inline const QString qqmusic = QStringLiteral("QQMusic.exe");
inline const QString cloudmusic = QStringLiteral("cloudmusic.exe");
inline const QString wesing = QStringLiteral("WeSing.exe");
inline const QString kuwo = QStringLiteral("kwmusic.exe");
inline const QString baidu = QStringLiteral("BaiduMusic.exe");
inline const QString xiami = QStringLiteral("XiamiPC.exe");
inline const QString foobar = QStringLiteral("foobar2000.exe");
inline const QString banzou = QStringLiteral("FanXingBanZou.exe");
inline const QString mvbox = QStringLiteral("MvBoxPlayer.exe");
} // namespace tn_player
