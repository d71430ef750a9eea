#pragma once

// The keys of Jinglebay's settings in the table local_common_config.
namespace ko_config_key {
// Position of the volume slider, 0 to 100.
constexpr char player_volume[] = "player_volume";
// "1" while the system-wide shortcuts are on, "0" while off; absent counts as on.
constexpr char shortcut_enable[] = "shortcut_enable";
// Name of the chosen output device.
constexpr char current_device_enable[] = "current_device_enable";
// Shortcut of the play/pause button: virtual-key code and modifier mask.
constexpr char player_play_shortcut_key[] = "player_play_shortcut_key";
constexpr char player_play_shortcut_mod[] = "player_play_shortcut_mod";
// Shortcut of the stop button: virtual-key code and modifier mask.
constexpr char player_stop_shortcut_key[] = "player_stop_shortcut_key";
constexpr char player_stop_shortcut_mod[] = "player_stop_shortcut_mod";
} // namespace ko_config_key
