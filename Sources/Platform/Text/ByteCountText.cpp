// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/ByteCountText.h"

#include "Platform/Text/Localized.h"

#include <cmath>

namespace Qivo {

namespace {

// Rounds to `decimals` places and drops trailing zeros ("1.50" → "1.5").
QString trimmedNumber(double value, int decimals, const QLocale &locale)
{
    QString text = locale.toString(value, 'f', decimals);
    // Whole numbers must skip the trimming, or "120" would become "12".
    if (decimals > 0) {
        const QString point = locale.decimalPoint();
        if (text.contains(point)) {
            while (text.endsWith(locale.zeroDigit()))
                text.chop(locale.zeroDigit().size());
            if (text.endsWith(point))
                text.chop(point.size());
        }
    }
    return text;
}

} // namespace

QString byteCountText(qint64 bytes, const QLocale &locale)
{
    // Testing both bounds avoids taking the absolute value of the smallest qint64, which would
    // overflow.
    if (bytes < 1000 && bytes > -1000) {
        const QString count = locale.toString(bytes);
        return bytes == 1 ? localized(u"units.byte", count) : localized(u"units.bytes", count);
    }
    static const QStringView unitKeys[] = { textKey(u"units.kilobytes"), textKey(u"units.megabytes"),
        textKey(u"units.gigabytes"), textKey(u"units.terabytes"), textKey(u"units.petabytes") };
    // Runs parallel to unitKeys: a unit added there needs its entry here.
    static const int decimals[] = { 0, 1, 2, 2, 2 };
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    const int lastUnit = int(std::size(unitKeys)) - 1;
    // The test uses the rounded value, as it will be shown: 999,950 bytes are 999.95 KB, which
    // round to 1000, so the loop moves on and the result is 1 MB. Petabytes end the walk untested,
    // so the largest qint64 shows about 9,223.37 of them.
    while (unit < lastUnit) {
        const double factor = std::pow(10.0, decimals[unit]);
        if (std::abs(std::round(value * factor) / factor) < 1000.0)
            break;
        value /= 1000.0;
        ++unit;
    }
    return localizedWithArguments(unitKeys[unit], { trimmedNumber(value, decimals[unit], locale) });
}

} // namespace Qivo
