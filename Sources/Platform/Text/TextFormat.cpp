// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/TextFormat.h"

#include "Platform/Text/PluralRule.h"

#include <algorithm>
#include <optional>

namespace Qivo {

namespace {

// Formats string-table texts and describes which arguments they consume. parseDirective reads one
// directive into this struct; formatForm uses it to write output, while forEachDirective uses it
// to find the count argument and to build signatures. formatText picks one plural form by the
// count and passes the full argument list to formatForm. Both walks number arguments by the same
// rule and must stay in step, or the plural form would be chosen from another argument than the
// one shown.
struct Directive
{
    int position = -1; // explicit "N$", one-based; -1 when sequential
    bool leftAlign = false;
    bool plusSign = false;
    bool spaceSign = false;
    bool zeroPad = false;
    int width = 0;
    // -1 means no precision was written, which differs from an explicit 0; floating conversions
    // then use 6.
    int precision = -1;
    QChar conversion;
    qsizetype length = 0; // characters of the directive, "%" included
};

bool isDigit(QChar c)
{
    // ASCII only: QChar::isDigit also accepts digits of other scripts, which the subtraction in
    // readNumber would turn into wrong values.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Advances `i` past the digits and returns their value, or 0 with `i` unmoved when there are none.
int readNumber(QStringView text, qsizetype &i)
{
    int value = 0;
    while (i < text.size() && isDigit(text[i])) {
        // The cap keeps a long run of digits from overflowing int or asking for huge padding; the
        // surplus digits are still consumed.
        value = std::min(value * 10 + (text[i].unicode() - '0'), 9999);
        ++i;
    }
    return value;
}

// Reads the directive that starts with the "%" at `start`; none when the text
// there is no directive this formatter knows.
std::optional<Directive> parseDirective(QStringView text, qsizetype start)
{
    Directive d;
    qsizetype i = start + 1;
    // "%N$…": a positional argument. Digits without "$" are a width.
    qsizetype digitsEnd = i;
    // Looks ahead without moving `i`, so the 5 of "%5d" is still there to be read as a width,
    // while "%2$d" yields position 2.
    while (digitsEnd < text.size() && isDigit(text[digitsEnd]))
        ++digitsEnd;
    if (digitsEnd > i && digitsEnd < text.size() && text[digitsEnd] == QLatin1Char('$')) {
        d.position = readNumber(text, i);
        // Positions are one-based, so "%0$d" is no directive.
        if (d.position < 1)
            return std::nullopt;
        ++i;
    }
    // Flags may come in any order. A "0" is taken here before the width is read, so "%05d" means
    // zero padding and width 5. The quote and "#" are accepted without effect. As a space is a
    // flag, "100% done" holds the directive "% d"; a literal percent sign needs "%%".
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('-'))
            d.leftAlign = true;
        else if (c == QLatin1Char('+'))
            d.plusSign = true;
        else if (c == QLatin1Char(' '))
            d.spaceSign = true;
        else if (c == QLatin1Char('0'))
            d.zeroPad = true;
        else if (c == QLatin1Char('\'') || c == QLatin1Char('#'))
            continue;
        else
            break;
    }
    d.width = readNumber(text, i);
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        ++i;
        // A dot without digits gives precision 0, as in C.
        d.precision = readNumber(text, i);
    }
    static const QString lengthModifiers = QStringLiteral("hlqLzjt");
    // Length modifiers are skipped because a QVariant knows its own type: "%d" and "%lld" format
    // alike.
    while (i < text.size() && lengthModifiers.contains(text[i]))
        ++i;
    if (i >= text.size())
        return std::nullopt;
    // The closing "%" makes "%%" a directive of its own, which the callers treat as consuming no
    // argument.
    static const QString conversions = QStringLiteral("@dinuoxXfFeEgGcs%");
    if (!conversions.contains(text[i]))
        return std::nullopt;
    d.conversion = text[i];
    d.length = i + 1 - start;
    return d;
}

DirectiveKind kindOf(QChar conversion)
{
    switch (conversion.unicode()) {
    case 'd':
    case 'i':
    case 'n':
        // %n shares the kind of %d, so a signature does not tell the two apart.
        return DirectiveKind::Integer;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        return DirectiveKind::Unsigned;
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        return DirectiveKind::Floating;
    case 'c':
        return DirectiveKind::Character;
    default:
        return DirectiveKind::Text;
    }
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

// Adds the sign a flag asks for to a number without a minus; "+" wins over the space when both are
// given.
QString signedText(const Directive &d, QString digits)
{
    if (!digits.startsWith(QLatin1Char('-'))) {
        if (d.plusSign)
            digits.prepend(QLatin1Char('+'));
        else if (d.spaceSign)
            digits.prepend(QLatin1Char(' '));
    }
    return digits;
}

QString convert(const Directive &d, const QVariant &value, const QLocale &locale)
{
    bool ok = true;
    switch (d.conversion.unicode()) {
    case 'd':
    case 'i':
    case 'n': {
        const qlonglong n = value.toLongLong(&ok);
        // Text that is no number is shown as it is instead of as 0: "abc" stays "abc", while
        // "1234" is read as a number and grouped.
        if (!ok && isText(value))
            return value.toString();
        return signedText(d, locale.toString(n));
    }
    case 'u': {
        const qulonglong n = value.toULongLong(&ok);
        if (!ok && isText(value))
            return value.toString();
        return locale.toString(n);
    }
    case 'o':
    case 'x':
    case 'X': {
        // Hexadecimal and octal digits bypass the locale, so they get no group separators.
        const int base = d.conversion == QLatin1Char('o') ? 8 : 16;
        QString digits = QString::number(value.toULongLong(), base);
        return d.conversion == QLatin1Char('X') ? digits.toUpper() : digits;
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G': {
        const double x = value.toDouble(&ok);
        if (!ok && isText(value))
            return value.toString();
        // The number is always formatted with the lower-case letter; upper-case conversions raise
        // the finished text, exponent letter included.
        const char form = static_cast<char>(d.conversion.toLower().unicode());
        QString digits = locale.toString(x, form, d.precision < 0 ? 6 : d.precision);
        if (d.conversion.isUpper())
            digits = digits.toUpper();
        return signedText(d, digits);
    }
    case 'c':
        // Text gives its first UTF-16 unit; any other value is taken as the code of one unit.
        return isText(value) ? value.toString().left(1) : QString(QChar(char16_t(value.toUInt())));
    default: // '@' and 's'
        return value.toString();
    }
}

QString padded(const Directive &d, QString text)
{
    // Width is a minimum counted in UTF-16 units; longer text is never cut.
    const qsizetype missing = d.width - text.size();
    if (missing <= 0)
        return text;
    if (d.leftAlign)
        return text + QString(missing, QLatin1Char(' '));
    const DirectiveKind kind = kindOf(d.conversion);
    const bool numeric
        = kind == DirectiveKind::Integer || kind == DirectiveKind::Unsigned || kind == DirectiveKind::Floating;
    // Zeros go between the sign and the digits: -42 with "%06d" becomes "-00042". Left alignment
    // was handled above and so overrides the zero flag, and text is padded with spaces even when
    // the flag is set.
    if (d.zeroPad && numeric) {
        const qsizetype signLength
            = (!text.isEmpty() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+'))) ? 1 : 0;
        return text.insert(signLength, QString(missing, QLatin1Char('0')));
    }
    return QString(missing, QLatin1Char(' ')) + text;
}

// Calls visit(directive, argument index) for each directive that takes a
// value, in order, and visit(nullptr, -1) for a '%' that starts none; stops
// when visit returns false.
template <typename Visit> void forEachDirective(QStringView format, Visit visit)
{
    int nextArgument = 0;
    qsizetype i = 0;
    while ((i = format.indexOf(QLatin1Char('%'), i)) >= 0) {
        const std::optional<Directive> d = parseDirective(format, i);
        if (!d) {
            // Steps over the "%" alone, so a directive that starts right after it is still found.
            ++i;
            if (!visit(nullptr, -1))
                return;
            continue;
        }
        i += d->length;
        if (d->conversion == QLatin1Char('%'))
            continue;
        // Only sequential directives advance the counter: in "%2$@ %@" the second one takes
        // argument 0.
        const int index = d->position > 0 ? d->position - 1 : nextArgument++;
        if (!visit(&*d, index))
            return;
    }
}

// The argument index of the first %n of a format; none without one.
std::optional<int> countArgument(QStringView format)
{
    std::optional<int> count;
    forEachDirective(format, [&](const Directive *d, int index) {
        if (d && d->conversion == QLatin1Char('n'))
            count = index;
        // Ends the walk at the first %n, so later ones cannot replace the index.
        return !count;
    });
    return count;
}

// Index of the form to use, by the order the rule gives them. Negative counts take the "other"
// form where there is one.
int formIndex(PluralRule rule, qlonglong count)
{
    switch (rule) {
    case PluralRule::OneOther:
        return count == 1 ? 0 : 1;
    case PluralRule::ZeroOneOther:
        return count == 0 || count == 1 ? 0 : 1;
    case PluralRule::Other:
        return 0;
    }
    return 0;
}

QString formatForm(QStringView format, const QVariantList &arguments, const QLocale &locale)
{
    QString result;
    result.reserve(format.size());
    int nextArgument = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        const qsizetype percent = format.indexOf(QLatin1Char('%'), i);
        if (percent < 0) {
            result += format.mid(i);
            break;
        }
        result += format.mid(i, percent - i);
        const std::optional<Directive> d = parseDirective(format, percent);
        if (!d) {
            // An unknown directive shows its "%", and the characters after it are copied as
            // ordinary text by the next rounds.
            result += QLatin1Char('%');
            i = percent + 1;
            continue;
        }
        i = percent + d->length;
        if (d->conversion == QLatin1Char('%')) {
            result += QLatin1Char('%');
            continue;
        }
        // Same numbering as in forEachDirective; change both together.
        const int index = d->position > 0 ? d->position - 1 : nextArgument++;
        if (index >= arguments.size()) {
            result += format.mid(percent, d->length);
            continue;
        }
        result += padded(*d, convert(*d, arguments.at(index), locale));
    }
    return result;
}

} // namespace

PluralRule pluralRule(QStringView language)
{
    // Only the part before the first hyphen counts: "zh-Hans" is matched as "zh".
    const qsizetype dash = language.indexOf(QLatin1Char('-'));
    const QStringView base = dash < 0 ? language : language.left(dash);
    if (base.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0)
        return PluralRule::Other;
    if (base.compare(QLatin1String("fr"), Qt::CaseInsensitive) == 0)
        return PluralRule::ZeroOneOther;
    return PluralRule::OneOther;
}

int pluralFormCount(PluralRule rule)
{
    return rule == PluralRule::Other ? 1 : 2;
}

QStringList pluralForms(QStringView format)
{
    // Without a %n a "|" is an ordinary character, so the text must not be split.
    if (!countArgument(format))
        return { format.toString() };
    return format.toString().split(QLatin1Char('|'));
}

QString formatText(QStringView format, const QVariantList &arguments, const QLocale &locale)
{
    return formatText(format, arguments, locale, PluralRule::OneOther);
}

QString formatText(QStringView format, const QVariantList &arguments, const QLocale &locale, PluralRule plural)
{
    // Searched in the whole text before splitting, as the form to use depends on the count.
    const std::optional<int> count = countArgument(format);
    if (!count)
        return formatForm(format, arguments, locale);
    const QStringList forms = format.toString().split(QLatin1Char('|'));
    // A missing count argument reads as 0, so a form is still chosen and the gap shows in the
    // text.
    const qlonglong n = *count < arguments.size() ? arguments.at(*count).toLongLong() : 0;
    // Falls back to the last form given. For "%n item|%n items" a count of 3 gives index 1, "%n
    // items"; with a single form the same index is lowered to 0. Splitting always yields at least
    // one form, so the index never drops below 0.
    const int index = std::min(formIndex(plural, n), int(forms.size()) - 1);
    return formatForm(forms.at(index), arguments, locale);
}

namespace {

FormatSignature formSignature(QStringView format)
{
    FormatSignature signature;
    forEachDirective(format, [&](const Directive *d, int index) {
        if (d)
            signature.directives.append({ index, kindOf(d->conversion) });
        else
            signature.valid = false;
        return true;
    });
    // Sorting by argument makes word order irrelevant: "%2$@ %1$ld" and "%1$ld %2$@" get equal
    // signatures. The sort is stable, so repeated uses of one argument keep their order in the
    // text.
    std::stable_sort(signature.directives.begin(), signature.directives.end(),
        [](const FormatDirective &a, const FormatDirective &b) { return a.argument < b.argument; });
    return signature;
}

} // namespace

FormatSignature formatSignature(QStringView format)
{
    const QStringList forms = pluralForms(format);
    FormatSignature signature = formSignature(forms.first());
    // Every form has to match the first one, since any of them may be formatted with the same
    // arguments. Once `valid` is false it stays false.
    for (const QString &form : forms)
        signature.valid = signature.valid && formSignature(form) == signature;
    return signature;
}

} // namespace Qivo
