// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// Readers of the loosely typed values the phone sends, as the property-list
// bridge hands them over. Nothing a phone supplies is trusted: a wrong type
// or a value out of range gives none, never a wrapped-around number.
namespace Qivo::PhoneValues {

// Text only when the value is a string.
std::optional<QString> text(const QVariant &value);
// A flag only when the value is a boolean.
std::optional<bool> flag(const QVariant &value);
// A dictionary with text keys, or none.
std::optional<QVariantMap> map(const QVariant &value);
// A list, or none.
std::optional<QVariantList> list(const QVariant &value);

// A number that converts to a whole signed 64-bit number without loss: an
// integer, a boolean (0 or 1) or a real with no fraction inside the range.
// Text, data, containers and reals with a fraction give none.
std::optional<qint64> wholeNumber(const QVariant &value);

// An IORegistry integer. The registry keeps signed numbers, but libplist 2.2
// parses every integer as unsigned, so a negative value (a discharge current,
// a temperature below zero) arrives as an unsigned number above the signed
// range: it is read back as the signed number of the same 64 bits.
std::optional<qint64> registryInteger(const QVariant &value);

// a + b, held at the ends of the signed 64-bit range instead of overflowing.
qint64 saturatingAdd(qint64 a, qint64 b);

// A finite double rounded half away from zero, when the result lies in
// [low, high]; none otherwise (also for NaN and values beyond 64 bits).
std::optional<qint64> roundedInRange(double value, qint64 low, qint64 high);

} // namespace Qivo::PhoneValues
