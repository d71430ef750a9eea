#pragma once

class KoLocalDb;

// Tells the user once, in the failure box, that the store cannot be opened or written and
// where its file lies: favourites and settings are then not kept.
void jb_tell_store_failure(const KoLocalDb &store);
