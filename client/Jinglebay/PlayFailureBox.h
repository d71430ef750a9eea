#pragma once

class QEffectPlayer;

// Tells the user, in the failure box, when effects cannot be heard because the computer offers
// no sound output device, or because the output failed while an effect played; the player says
// each once per run.
void jb_tell_play_failures(QEffectPlayer *player);
