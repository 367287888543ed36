// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/PhoneValues.h"

#include "DeviceServices/PropertyListBridge.h"

#include <cmath>
#include <limits>

namespace Qivo::PhoneValues {

// Checks the stored type of a phone's value before converting it, because QVariant would otherwise
// turn a number into text or text into a number. The two integer readers share int64Value and
// differ in what they handle before it: reals in one, unsigned 64-bit numbers in the other.
std::optional<QString> text(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<bool> flag(const QVariant &value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<QVariantMap> map(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

std::optional<QVariantList> list(const QVariant &value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

std::optional<qint64> wholeNumber(const QVariant &value)
{
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double real = value.toDouble();
        // 2^63 is exactly representable; anything at or above it does not fit.
        constexpr double limit = 9223372036854775808.0;
        // Tested before the cast, which is undefined for a real outside the range. The lower end
        // is let in because -2^63 itself fits.
        if (!std::isfinite(real) || std::trunc(real) != real || real < -limit || real >= limit)
            return std::nullopt;
        return static_cast<qint64>(real);
    }
    return int64Value(value);
}

std::optional<qint64> registryInteger(const QVariant &value)
{
    if (value.typeId() == QMetaType::ULongLong)
        return static_cast<qint64>(value.toULongLong());
    return int64Value(value);
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // A sum overflows only when both numbers have the same sign, so the sign of b tells which end
    // was passed.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

std::optional<qint64> roundedInRange(double value, qint64 low, qint64 high)
{
    if (!std::isfinite(value))
        return std::nullopt;
    // Rounded before the range is checked: with a high of 100, 100.4 gives 100 but 100.5 becomes
    // 101 and gives none.
    const double rounded = std::round(value);
    if (rounded < static_cast<double>(low) || rounded > static_cast<double>(high))
        return std::nullopt;
    return static_cast<qint64>(rounded);
}

} // namespace Qivo::PhoneValues
