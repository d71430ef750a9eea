#pragma once

namespace ko::platform {

// Whether a mouse button is held down now, as the window system knows it. On X the server is
// asked (a round trip): it sees every press and release, also a release that went to another
// client, as when the window manager switched desktops while the button was down; this
// process's own idea of the buttons then stays "held" until its next click. Elsewhere
// (offscreen) it is what Qt was last told.
bool mouse_button_held();

} // namespace ko::platform
