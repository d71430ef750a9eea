#pragma once

class KoLocalDb;

// Tells the user once, in the failure box, that the store cannot be opened or written and
// where its file lies: favourites and settings are then not kept.
void jb_tell_store_failure(const KoLocalDb &store);

// When the program quits while another program holds the store and changes are still not
// written: a quit by a signal says so on standard error; any other quit also opens the failure
// box and waits until the changes are written or the user closes it.
void jb_tell_unsaved_at_quit(const KoLocalDb &store);
