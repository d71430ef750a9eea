#pragma once

#include <string>
#include <utility>

// One favourite effect: its digest and its shortcut, a Windows modifier mask (Alt 1,
// Ctrl 2, Shift 4 and their sums) with a Windows virtual-key code; (0, 0) means none.
struct KoCommonAudioItem {
    KoCommonAudioItem() = default;
    KoCommonAudioItem(std::string md5_, int modifier_, int key_)
        : md5(std::move(md5_))
        , modifier(modifier_)
        , key(key_)
    { }

    std::string md5;
    int modifier = 0;
    int key = 0;
};
