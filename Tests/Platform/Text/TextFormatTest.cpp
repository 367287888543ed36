// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/Text/TextFormat.h"
#include "Platform/Text/PluralRule.h"

#include <gtest/gtest.h>

using Qivo::DirectiveKind;
using Qivo::formatSignature;
using Qivo::formatText;

namespace {

// Checks formatText and formatSignature against formats with known results. Two tests walk tables:
// each row is formatted and compared as text, with its name put in the trace so that a failure
// points at the row. The first table varies arguments and locale, the second the plural rule that
// picks among forms separated by a bar. The remaining test compares signatures, which describe the
// kind of value each argument position takes.
struct FormatCase
{
    const char *name;
    const char *format;
    // The types need not match the directives: rows pass text to %d, a double to %ld and an
    // integer to %@.
    QVariantList arguments;
    // Decides the separators: 1234567 gives 1,234,567 in en_US and 1.234.567 in de_DE.
    const char *locale;
    const char *expected;
};

} // namespace

TEST(TextFormat, FillsEveryDirectiveKindInTheGivenLocale)
{
    // Bad input is never an error here. A directive without an argument, an unknown one or a lone
    // percent sign stays in the output as written, so "%@ and %@" with one argument gives "one and
    // %@". An unknown directive also uses up no argument: in "50%k off %@" the only value still
    // reaches %@.
    const FormatCase cases[] = {
        { "text", "Freed: %@", { QStringLiteral("1.5 MB") }, "en_US", "Freed: 1.5 MB" },
        { "integer grouped", "%ld files", { qint64(1234567) }, "en_US", "1,234,567 files" },
        { "integer grouped by region", "%ld files", { qint64(1234567) }, "de_DE", "1.234.567 files" },
        { "negative", "%d", { -42 }, "en_US", "-42" },
        { "all integer widths", "%d %i %ld %lld %u %lu %llu", { 1, 2, 3, 4, 5u, 6u, 7u }, "en_US", "1 2 3 4 5 6 7" },
        { "default float precision", "%f", { 1.5 }, "en_US", "1.500000" },
        { "fixed precision", "%.1f GB", { 12.345 }, "en_US", "12.3 GB" },
        { "fixed precision in region", "%.2f", { 1234.5 }, "fr_FR", "1\u202f234,50" },
        { "percent sign", "100%% done", { 1 }, "en_US", "100% done" },
        { "positional reorder", "%2$@ before %1$@", { QStringLiteral("a"), QStringLiteral("b") }, "en_US",
            "b before a" },
        { "positional integer", "%1$ld of %2$ld", { 3, 10 }, "en_US", "3 of 10" },
        { "width and zero pad", "[%5d|%-4d|%03d]", { 42, 7, 5 }, "en_US", "[   42|7   |005]" },
        { "plus flag", "%+d", { 5 }, "en_US", "+5" },
        { "hex", "%x %X", { 255, 255 }, "en_US", "ff FF" },
        { "number as text", "%@", { 42 }, "en_US", "42" },
        { "text given to an integer", "%d items", { QStringLiteral("many") }, "en_US", "many items" },
        { "missing argument stays visible", "%@ and %@", { QStringLiteral("one") }, "en_US", "one and %@" },
        { "unknown directive kept", "50%k off %@", { QStringLiteral("now") }, "en_US", "50%k off now" },
        { "trailing percent kept", "%@ %", { QStringLiteral("x") }, "en_US", "x %" },
        { "double given to an integer", "%ld photos", { 3.0 }, "en_US", "3 photos" },
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result
            = formatText(QString::fromUtf8(c.format), c.arguments, QLocale(QString::fromLatin1(c.locale)));
        // toStdString gives UTF-8, so the expected literals must be UTF-8 as well.
        EXPECT_EQ(result.toStdString(), std::string(c.expected));
    }
}

TEST(TextFormat, SignatureNamesTheKindAtEachArgumentPosition)
{
    const Qivo::FormatSignature reordered = formatSignature(u"%2$@ hat %1$ld Dateien");
    ASSERT_TRUE(reordered.valid);
    // Stops the test here on a wrong size, since the next lines index both entries.
    ASSERT_EQ(reordered.directives.size(), 2);
    // Entries are ordered by zero-based argument position, not by place in the text: %2$@ is
    // written first but comes second.
    EXPECT_EQ(reordered.directives[0], (Qivo::FormatDirective { 0, DirectiveKind::Integer }));
    EXPECT_EQ(reordered.directives[1], (Qivo::FormatDirective { 1, DirectiveKind::Text }));

    // Neither the length modifier nor the surrounding words count, so a translation may change
    // both.
    EXPECT_EQ(formatSignature(u"%ld files"), formatSignature(u"%lld 个文件"));
    EXPECT_NE(formatSignature(u"%ld files"), formatSignature(u"%@ files"));
    // An escaped percent sign takes no argument and leaves no entry.
    EXPECT_TRUE(formatSignature(u"100%% sure").directives.isEmpty());
    EXPECT_FALSE(formatSignature(u"50%k").valid);
}

TEST(TextFormat, CountTextsTakeTheirLanguagesPluralForm)
{
    using Qivo::PluralRule;
    struct Case
    {
        const char *name;
        const char *format;
        QVariantList arguments;
        // Given apart from the locale, so the French and Chinese rows still format their numbers
        // for en_US.
        PluralRule rule;
        const char *expected;
    };
    // The count picks the form: 0 takes the second under OneOther but the first under
    // ZeroOneOther. The bar separates forms only when the format has a %n; otherwise it is plain
    // text. With no count at all, the last form is used and its %n stays visible.
    const Case cases[] = {
        { "one", "%n item|%n items", { 1 }, PluralRule::OneOther, "1 item" },
        { "other", "%n item|%n items", { 2 }, PluralRule::OneOther, "2 items" },
        { "zero is other in English", "%n item|%n items", { 0 }, PluralRule::OneOther, "0 items" },
        { "grouped in the region", "%n item|%n items", { 12000 }, PluralRule::OneOther, "12,000 items" },
        { "zero is one in French", "%n élément|%n éléments", { 0 }, PluralRule::ZeroOneOther, "0 élément" },
        { "two in French", "%n élément|%n éléments", { 2 }, PluralRule::ZeroOneOther, "2 éléments" },
        { "Chinese has one form", "%n 项", { 1 }, PluralRule::Other, "1 项" },
        { "a missing form falls back to the last", "%n 项", { 5 }, PluralRule::OneOther, "5 项" },
        { "the count among other values", "%@: %n file|%@: %n files", { QStringLiteral("A"), 3 }, PluralRule::OneOther,
            "A: 3 files" },
        { "positional count", "%2$n file of %1$@|%2$n files of %1$@", { QStringLiteral("B"), 1 }, PluralRule::OneOther,
            "1 file of B" },
        { "a bar without a count stays", "a|b %ld", { 1 }, PluralRule::OneOther, "a|b 1" },
        { "no count given", "%n item|%n items", {}, PluralRule::OneOther, "%n items" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result
            = formatText(QString::fromUtf8(c.format), c.arguments, QLocale(QStringLiteral("en_US")), c.rule);
        EXPECT_EQ(result.toStdString(), std::string(c.expected));
    }
    EXPECT_EQ(Qivo::pluralRule(u"en"), PluralRule::OneOther);
    EXPECT_EQ(Qivo::pluralRule(u"de"), PluralRule::OneOther);
    EXPECT_EQ(Qivo::pluralRule(u"fr"), PluralRule::ZeroOneOther);
    EXPECT_EQ(Qivo::pluralRule(u"zh-Hans"), PluralRule::Other);
    EXPECT_EQ(Qivo::pluralRule(u"zh-Hant"), PluralRule::Other);

    // Every form takes the same values; the signature is the first form's.
    EXPECT_EQ(formatSignature(u"%n item|%n items"), formatSignature(u"%ld 项"));
    // The second form needs a text that the first doesn't take, so no single argument list fits
    // both.
    EXPECT_FALSE(formatSignature(u"%n item|%n items of %@").valid);
}
