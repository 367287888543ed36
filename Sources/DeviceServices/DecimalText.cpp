// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/DecimalText.h"

#include <limits>

namespace Qivo::DecimalText {
namespace {

// Reads decimal text into integers without ever overflowing. Each public parser strips at most one
// sign, then hands parseDigits the largest magnitude it accepts; empty text, a second sign or any
// non-digit gives none.
std::optional<quint64> parseDigits(QStringView digits, quint64 limit)
{
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const quint64 digit = quint64(c.unicode() - u'0');
        // Tests before multiplying, so value * 10 + digit cannot pass the limit. With limit
        // 4294967295 and value 429496729, digit 5 passes, but 6 lowers the bound to 429496728 and
        // is refused.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

} // namespace

std::optional<qint64> parseInteger(QStringView text)
{
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.front() == QLatin1Char('-');
        text = text.mid(1);
    }
    // The negative range reaches one further: 9223372036854775808 is accepted only after a minus.
    const quint64 limit
        = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    const std::optional<quint64> magnitude = parseDigits(text, limit);
    if (!magnitude)
        return std::nullopt;
    if (negative)
        return qint64(0 - *magnitude); // modular negation, right for the minimum too
    return qint64(*magnitude);
}

std::optional<quint32> parseUnsigned32(QStringView text)
{
    if (text.startsWith(QLatin1Char('+')))
        text = text.mid(1);
    const std::optional<quint64> value = parseDigits(text, std::numeric_limits<quint32>::max());
    if (!value)
        return std::nullopt;
    return quint32(*value);
}

} // namespace Qivo::DecimalText
