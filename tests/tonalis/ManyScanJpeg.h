#pragma once

#include <QByteArray>

// A progressive JPEG of width x height in one colour, as Qt writes it (10 scans), whose first
// scan of AC coefficients follows itself `repeats` times more: a legal file of a few bytes per
// scan, each of which costs the decoder a pass over the whole picture.
QByteArray many_scan_jpeg(int width, int height, int repeats);

// The scans a JPEG holds: its start-of-scan markers.
int jpeg_scans(const QByteArray &jpeg);
