// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariantList>

namespace Qivo {

// The string tables hold formats in the NSString directive syntax, so one
// table file serves translators who know that syntax. Supported:
//   %@ (text), %d %i %ld %lld %u %lu %llu (integers, grouped by the locale),
//   %f %.Nf %e %g (floating point, locale separators), %x %X %o, %c, %s,
//   %% (a percent sign), positional forms such as %1$@ and %2$ld, flags
//   "-", "+", " ", "0" and a field width.
// A directive without a matching argument is copied as written instead of
// reading past the list, so a table that asks for more than the caller gives
// shows the gap rather than crashing.
QString formatText(QStringView format, const QVariantList &arguments, const QLocale &locale);

// What kind of value a directive consumes; translations of one key must
// consume the same kinds at the same argument positions as the English text.
enum class DirectiveKind { Text, Integer, Unsigned, Floating, Character };

struct FormatDirective
{
    int argument = 0; // zero-based argument index
    DirectiveKind kind = DirectiveKind::Text;
    bool operator==(const FormatDirective &) const = default;
};

// The argument-consuming directives of a format, ordered by argument index.
// `valid` is false when the format holds a "%" that is no directive the
// formatter knows (it would be shown raw).
struct FormatSignature
{
    QList<FormatDirective> directives;
    bool valid = true;
    bool operator==(const FormatSignature &) const = default;
};
FormatSignature formatSignature(QStringView format);

} // namespace Qivo
