#pragma once

#include <QImage>
#include <QString>

// What a monitor on an Xvfb server would show: the server's own frame buffer, which it keeps in
// a file when started with -fbdir (an XWD image, "Xvfb_screen0" for the first screen). Unlike
// GetImage on the root window (xwd -root, import -window root, QScreen::grabWindow), which
// reads the windows' own contents and comes back black where a shaped window is cut away,
// these are the pixels the server has put on the screen. The file is only read, never locked
// or held open.
namespace xvfbscreen {

// The screen as a 32-bit RGB image; a null image when the file cannot be read (with why in
// `error`, when given). Reads 24-bit TrueColor screens of 32 bits a pixel, as Xvfb keeps them.
QImage read(const QString &path, QString *error = nullptr);

} // namespace xvfbscreen
