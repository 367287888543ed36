// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/DropItems/ProviderItems.h"

#include <gtest/gtest.h>

using namespace Qivo;

// Pairs values a drop could deliver with the URL each should give, or with nullopt, and runs them
// through fileURLFromProviderItem. URLs, bytes and text can give a URL; null, empty and unrelated
// values give none. Bytes that do not parse are refused, while text that does not parse becomes a
// local file path. Two checks after the table settle which of the text results count as local
// files.
TEST(ProviderItems, TurnsEachDeliveredFormIntoItsURL)
{
    const struct
    {
        const char *name;
        QVariant item;
        std::optional<QUrl> expected;
    } cases[] = {
        { "nothing", QVariant(), std::nullopt },
        { "a URL", QVariant(QUrl(QStringLiteral("file:///tmp/a.jpg"))), QUrl(QStringLiteral("file:///tmp/a.jpg")) },
        { "an empty URL", QVariant(QUrl()), std::nullopt },
        { "URL bytes", QVariant(QByteArray("file:///tmp/b%20c.png")), QUrl(QStringLiteral("file:///tmp/b%20c.png")) },
        { "bytes that are not UTF-8", QVariant(QByteArray("file:///tmp/\xff\xfe.png")), std::nullopt },
        { "bytes that do not parse", QVariant(QByteArray("file:///tmp/a b.png")), std::nullopt },
        { "URL text", QVariant(QStringLiteral("file:///tmp/d.mov")), QUrl(QStringLiteral("file:///tmp/d.mov")) },
        // A plain path parses as a (relative) URL and stays one: only text
        // that does not parse is taken as a path.
        { "a path that parses", QVariant(QStringLiteral("/tmp/e.jpg")), QUrl(QStringLiteral("/tmp/e.jpg")) },
        { "a path that does not parse", QVariant(QStringLiteral("/tmp/my photo.jpg")),
            QUrl::fromLocalFile(QStringLiteral("/tmp/my photo.jpg")) },
        { "URL text that does not parse", QVariant(QStringLiteral("http://[bad")),
            QUrl::fromLocalFile(QStringLiteral("http://[bad")) },
        { "empty text", QVariant(QString()), std::nullopt },
        { "another kind of value", QVariant(42), std::nullopt },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto url = fileURLFromProviderItem(c.item);
        EXPECT_EQ(url.has_value(), c.expected.has_value());
        // Dereferences only when both sides hold a value; a mismatch has already failed the check
        // above, and the loop goes on.
        if (url && c.expected) {
            EXPECT_EQ(*url, *c.expected);
        }
    }
    EXPECT_TRUE(fileURLFromProviderItem(QVariant(QStringLiteral("/tmp/my photo.jpg")))->isLocalFile());
    // This path parsed as a URL without a scheme, and isLocalFile() holds only for the file
    // scheme.
    EXPECT_FALSE(fileURLFromProviderItem(QVariant(QStringLiteral("/tmp/e.jpg")))->isLocalFile());
}
