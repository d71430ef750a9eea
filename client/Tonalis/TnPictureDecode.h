#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// A still notice picture decoded on a thread of its own, waited for in an event loop of its own:
// the window goes on meanwhile, whatever the picture costs to decode. When the application quits
// during the wait, the decoder's input runs dry at once, so the thread ends within a few of its
// reads and the quit is not held.
//
// `format` is the one the picture was bounded as; a valid `scaled_size` is what the picture is
// decoded to. Returns a null image when the bytes do not decode, or when the application quit
// meanwhile.
QImage decode_picture(const QByteArray &bytes, const QByteArray &format, const QSize &scaled_size);
