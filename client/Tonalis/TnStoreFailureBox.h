#pragma once

class TnLocalDb;

// Tells the user once, in a message box, that the store cannot be opened or written and where
// its file lies: the sign-in is then not kept for the next start.
void tn_tell_store_failure(const TnLocalDb &store);
