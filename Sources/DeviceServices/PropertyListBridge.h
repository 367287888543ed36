// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DeviceServices/PlistFault.h"

#include <QDateTime>
#include <QVariant>

#include <optional>

#include <plist/plist.h>

namespace Qivo {

// Converts a libplist node into the Qt property-list value the rest of the
// application works with: QVariantMap (text keys), QVariantList, QString (kept
// as sent, control characters and CR LF included), qint64 (or quint64 for
// integers above the signed range), double, bool, QDateTime in UTC (milliseconds) and QByteArray. A UID
// node becomes a map with the single key "CF$UID" holding its integer.
// The node stays owned by the caller. Gives none for a null node, a key node
// on its own, a tree nested deeper than the bridge accepts, or one with a key
// or text holding U+0000 (which libplist cannot read: PlistCheck.h) or not
// UTF-8 (logged).
std::optional<QVariant> plistToFoundation(plist_t node);

// Every property list from outside (a file, a phone reply) is read through
// these rather than libplist's own parser and text getters, which abort the
// process on a key or text holding U+0000.

// An XML or binary property list as a new tree the caller frees
// (plist_free); nullptr when the bytes are neither or the gate refuses them
// (too deep, too large, a text not UTF-8 or holding U+0000: PlistCheck.h;
// logged under qivo.services), and then *why (when given) says which.
plist_t parsePropertyList(QByteArrayView bytes, PlistFault *why = nullptr);
// Whether every key and text of the tree can be read by libplist (see
// PlistCheck.h); a tree a phone sent is checked once before it is walked.
bool isSoundPropertyList(plist_t node);
// Why a tree in memory is not sound (None when it is): too deep, a text not
// UTF-8 or holding U+0000.
PlistFault plistTreeFault(plist_t node);
// The text of a string node; none for another node or a text holding U+0000.
std::optional<QString> plistText(plist_t node);
// The tree as XML that the readers above accept again; none when it is not
// sound, libplist cannot write it, or what it wrote would be refused (then
// *why, when given, says why: nothing is written that cannot be read back).
std::optional<QByteArray> plistXml(plist_t node, PlistFault *why = nullptr);

// What the gate found in the last reply a library of this thread received
// (libimobiledevice reports a refused reply as a property-list error only);
// None when that one passed.
PlistFault gateFault();
// The cause for a verdict of the C check (a qivo_plist_verdict, as the
// backup engine hands it on).
PlistFault plistFaultOfVerdict(int verdict);
// A few words for a log line ("nested too deeply"); empty for None.
QString describe(PlistFault fault);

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
