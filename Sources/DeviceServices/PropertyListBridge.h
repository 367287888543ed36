#pragma once

#include <QDateTime>
#include <QVariant>

#include <optional>

#include <plist/plist.h>

namespace Qivo {

// Converts a libplist node into the Qt property-list value the rest of the
// application works with: QVariantMap (text keys), QVariantList, QString (kept
// as sent, control characters and CR LF included; invalid UTF-8 becomes
// U+FFFD), qint64 (or quint64 for integers above the signed
// range), double, bool, QDateTime in UTC (milliseconds) and QByteArray. A UID
// node becomes a map with the single key "CF$UID" holding its integer.
// The node stays owned by the caller. Gives none for a null node, a key node
// on its own, or a tree nested deeper than the bridge accepts.
std::optional<QVariant> plistToFoundation(plist_t node);

// The reverse: a new node the caller owns (plist_free). Takes the types
// plistToFoundation() gives, plus QVariantHash, QStringList and the narrower
// integer and real types; a map whose one key is "CF$UID" with a non-negative
// integer becomes a UID node. Gives nullptr for any other type, an invalid
// date or one outside libplist's 32-bit seconds, a text or key holding
// U+0000 (libplist takes C strings), or a tree nested deeper than accepted.
plist_t foundationToPlist(const QVariant &value);

// A signed 64-bit integer from a loosely typed value: integers as they are,
// a real truncated toward zero, a boolean as 0 or 1. An invalid QVariant,
// text (even of digits), byte data, containers, a real that is NaN or outside
// the signed 64-bit range and an unsigned integer above it all give none.
std::optional<qint64> int64Value(const QVariant &value);

// A date from a loosely typed value: a number accepted by int64Value() is a
// count of whole seconds since 2001-01-01 00:00:00 UTC (a count below 1, or one
// too large for a date, gives none); a date value is returned as it is.
std::optional<QDateTime> plistDate(const QVariant &value);

// Byte data of 1 to 8 bytes read as an unsigned little-endian integer; any
// other value is read as by int64Value() (also accepting an unsigned integer
// above the signed range). Empty or longer byte data, and negative numbers,
// give none.
std::optional<quint64> littleEndianInteger(const QVariant &value);

// 2001-01-01 00:00:00 UTC, the origin of property-list dates.
QDateTime plistReferenceDate();

} // namespace Qivo
