/*
 * Measures whether a picture can be seen against a background colour, using the relative luminance
 * of linearised sRGB channels. reads_on converts the picture to ARGB32 and treats every pixel at
 * least half opaque as drawn. It blends each drawn pixel over the background with laid_on and
 * scores it with contrast_ratio. It counts the pixels that reach 3:1 and the bounding boxes of the
 * drawn and the standing-out pixels, then judges the picture by those counts and boxes.
 * most_frequent_colour is a separate helper that picks the colour a test then passes in as the
 * background.
 */
#include "PictureContrast.h"

#include <QHash>
#include <QRect>

#include <cmath>

namespace picturecontrast {
namespace {

double channel(int value)
{
    // Linearises one 0–255 sRGB channel: a low value is divided linearly, and anything above the
    // knee goes through the power curve.
    const double c = value / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    // The green channel weighs most, so pure green (about 0.715) is far lighter than pure blue
    // (about 0.072).
    return 0.2126 * channel(colour.red()) + 0.7152 * channel(colour.green())
        + 0.0722 * channel(colour.blue());
}

QColor laid_on(QRgb pixel, const QColor &background)
{
    // Alpha-blends the pixel over an opaque background; 128 over 255 with 0 under gives
    // round(0.502 × 255) = 128.
    const double alpha = qAlpha(pixel) / 255.0;
    const auto mix = [&](int over, int under) {
        return static_cast<int>(std::lround(alpha * over + (1 - alpha) * under));
    };
    return QColor(mix(qRed(pixel), background.red()), mix(qGreen(pixel), background.green()),
        mix(qBlue(pixel), background.blue()));
}

} // namespace

double contrast_ratio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: black against white gives (1 + 0.05) / (0 +
    // 0.05) = 21.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

QString reads_on(const QImage &picture, const QColor &background)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    int standing_out = 0;
    QRect drawn_box;
    QRect standing_out_box;
    // The ratio starts at 1, the least a ratio can be, so a picture with no drawn pixel reports a
    // best of 1.00.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) < 128)
                continue;
            ++drawn;
            drawn_box |= QRect(x, y, 1, 1);
            const double ratio = contrast_ratio(laid_on(pixel, background), background);
            best = qMax(best, ratio);
            if (ratio >= 3) {
                ++standing_out;
                standing_out_box |= QRect(x, y, 1, 1);
            }
        }
    }
    // The text is built before the empty case is checked, and it is used only on the failing path.
    const QString figures = QStringLiteral("%1 of %2 drawn pixels stand out from %3 (best %4:1), "
                                           "over %5x%6 of the shape's %7x%8")
                                .arg(standing_out)
                                .arg(drawn)
                                .arg(background.name())
                                .arg(best, 0, 'f', 2)
                                .arg(standing_out_box.width())
                                .arg(standing_out_box.height())
                                .arg(drawn_box.width())
                                .arg(drawn_box.height());
    if (drawn == 0)
        return QStringLiteral("nothing is drawn");
    // The test is kept in integers: with 100 drawn pixels, 24 standing out fails (96 < 100). With
    // a drawn box 40 wide, a standing-out box 29 wide fails (116 < 120) while one 30 wide passes.
    if (standing_out * 4 < drawn || standing_out_box.width() * 4 < drawn_box.width() * 3
        || standing_out_box.height() * 4 < drawn_box.height() * 3)
        return figures;
    return QString();
}

QColor most_frequent_colour(const QImage &image)
{
    const QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x)
            ++counts[plain.pixel(x, y)];
    }
    // When several colours share the top count, the one returned depends on QHash order. For an
    // empty image the loop never runs and best keeps its starting value.
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgba(best);
}

} // namespace picturecontrast
