#include "Platform/Text/TextFormat.h"

#include <gtest/gtest.h>

using Qivo::DirectiveKind;
using Qivo::formatSignature;
using Qivo::formatText;

namespace {

struct FormatCase
{
    const char *name;
    const char *format;
    QVariantList arguments;
    const char *locale;
    const char *expected;
};

} // namespace

TEST(TextFormat, FillsEveryDirectiveKindInTheGivenLocale)
{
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
        EXPECT_EQ(result.toStdString(), std::string(c.expected));
    }
}

TEST(TextFormat, SignatureNamesTheKindAtEachArgumentPosition)
{
    const Qivo::FormatSignature reordered = formatSignature(u"%2$@ hat %1$ld Dateien");
    ASSERT_TRUE(reordered.valid);
    ASSERT_EQ(reordered.directives.size(), 2);
    EXPECT_EQ(reordered.directives[0], (Qivo::FormatDirective { 0, DirectiveKind::Integer }));
    EXPECT_EQ(reordered.directives[1], (Qivo::FormatDirective { 1, DirectiveKind::Text }));

    EXPECT_EQ(formatSignature(u"%ld files"), formatSignature(u"%lld 个文件"));
    EXPECT_NE(formatSignature(u"%ld files"), formatSignature(u"%@ files"));
    EXPECT_TRUE(formatSignature(u"100%% sure").directives.isEmpty());
    EXPECT_FALSE(formatSignature(u"50%k").valid);
}
