#pragma once

class QObject;
class TnLocalDb;

// Tells the user once, in a message box, that the store cannot be opened or written and where
// its file lies: the sign-in is then not kept for the next start.
void tn_tell_store_failure(const TnLocalDb &store);

// Tells the user, in the same box, that the last sign-out could not empty the store and whether
// the next start still asks for a sign-in (TnLocalDb::sign_out_marked). Returns the box, which
// goes away when the user closes it or after its 30 seconds.
QObject *tn_tell_sign_out_failure(const TnLocalDb &store);

// When the program quits while another program holds the store and changes are still not
// written: a quit by a signal says so on standard error; any other quit also opens a box and
// waits until the changes are written or the user closes it. A sign-out the store could not
// take is finished at the next start (TnLocalDb::sign_out) and needs no box.
void tn_tell_unsaved_at_quit(const TnLocalDb &store);
