#pragma once

class QCoreApplication;

namespace ko::platform {

// Makes SIGTERM, SIGINT and SIGHUP (a desktop logging out, Ctrl+C in a terminal, a closed
// terminal) end the program through its event loop, like its own quit entry: aboutToQuit runs,
// windows close and `main` returns, instead of the process ending on the spot. The signal
// handler only writes the signal's number to a pipe that the event loop watches; the loop then
// exits with 128 plus that number, as a shell reports a program ended by the signal. A second
// such signal ends the process at once, so a quit that hangs can still be stopped. Also makes
// standard output line-buffered, so that each printed line reaches a pipe or file when it is
// printed, not when the buffer fills.
//
// Call once, on the GUI thread, right after the application object is made.
void quit_on_termination_signals(QCoreApplication *app);

// The number of the signal that ended the event loop, or 0 while none did: a quit it caused must
// not wait for the user.
int termination_signal();

} // namespace ko::platform
