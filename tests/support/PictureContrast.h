#pragma once

#include <QColor>
#include <QImage>
#include <QString>

// Whether a drawn picture reads on the colour it is shown on. A drawn pixel (at least half
// opaque) stands out when, laid on the background, it differs from it by a luminance contrast
// of 3:1 or more, the usual least contrast for the parts of a picture one must see. The picture
// reads when a quarter of its drawn pixels stand out and they span three quarters of the drawn
// shape's width and height: its shape can be made out, not only a detail of it.
namespace picturecontrast {

// 1 for two colours of the same luminance, up to 21 for black and white.
double contrast_ratio(const QColor &a, const QColor &b);

// An empty text when the picture reads on the background, otherwise what is wrong.
QString reads_on(const QImage &picture, const QColor &background);

// The most frequent colour of an image: the background of a grabbed menu or window.
QColor most_frequent_colour(const QImage &image);

} // namespace picturecontrast
