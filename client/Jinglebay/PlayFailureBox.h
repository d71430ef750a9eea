#pragma once

class QEffectPlayer;

// Tells the user, in the failure box, when effects cannot be heard because the computer offers
// no sound output device; the player says so once per run, at the first play.
void jb_tell_play_failures(QEffectPlayer *player);
