// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppManager.h"

#include "VirtualPhone/Plist.h"

#include <gtest/gtest.h>

using namespace Qivo;
using namespace Qivo::AppManager;

namespace {

// Checks how property-list data from a phone turns into InstalledApp values: names, store
// metadata, dates, the icon layout and disk usage. The entries start from bundle(), which holds a
// valid identifier and lets the extra keys add to or replace it, and go through makeInstalledApp
// or one of the reading functions beside it. The icon-state test joins two of these stages,
// feeding the collected names and dates into makeInstalledApp. Several inputs are malformed on
// purpose, to fix which ones lose a single field and which lose the whole app.
QVariantMap bundle(const QVariantMap &extra = {})
{
    QVariantMap map { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.tide") } };
    map.insert(extra);
    return map;
}

// Lets a case hand over metadata as encoded bytes, next to cases that pass the same map as a
// dictionary.
QByteArray binaryPlist(const QVariantMap &map)
{
    return VirtualPhone::Plist::fromVariant(map).toBinary();
}

// The one instant that the differently written dates in these tests must parse to. QDateTime
// compares points in time, so another offset can still be equal.
const QDateTime march = QDateTime(QDate(2024, 3, 1), QTime(8, 15), Qt::UTC);

} // namespace

// The order is home-screen name, display name, bundle name, identifier.
TEST(InstalledApp, NamesFallBackFromTheHomeScreenToTheBundle)
{
    struct Case
    {
        const char *name;
        QHash<QString, QString> iconNames;
        QVariantMap entry;
        QString expected;
    };
    const QString id = QStringLiteral("com.example.tide");
    // Emptiness is treated differently by source: an empty home-screen name is passed over for the
    // display name, but display and bundle names that are present and empty give an empty name.
    // The identifier is used when those keys are missing.
    for (const Case &c : {
             Case { "home-screen name", { { id, QStringLiteral("Tides") } },
                 bundle({ { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Tide Tables") } }),
                 QStringLiteral("Tides") },
             Case { "empty home-screen name", { { id, QString() } },
                 bundle({ { QStringLiteral("CFBundleDisplayName"), QStringLiteral("Tide Tables") } }),
                 QStringLiteral("Tide Tables") },
             Case { "empty display name, empty bundle name", {},
                 bundle({ { QStringLiteral("CFBundleDisplayName"), QString() },
                     { QStringLiteral("CFBundleName"), QString() } }),
                 QString() },
             Case { "nothing but the identifier", {}, bundle(), id },
         }) {
        SCOPED_TRACE(c.name);
        const std::optional<InstalledApp> app = makeInstalledApp(c.entry, c.iconNames, {});
        // Asserted and not just expected, because the next line dereferences the optional.
        ASSERT_TRUE(app.has_value());
        EXPECT_EQ(app->name, c.expected);
    }
    // An identifier that is not a string yields no app, whereas an empty string is still accepted.
    EXPECT_FALSE(makeInstalledApp({ { QStringLiteral("CFBundleIdentifier"), 12 } }, {}, {}).has_value());
    EXPECT_TRUE(makeInstalledApp({ { QStringLiteral("CFBundleIdentifier"), QString() } }, {}, {}).has_value());
}

TEST(InstalledApp, StoreMetadataInEveryShape)
{
    // The purchase date and the account sit inside this nested dictionary, the account one level
    // deeper than the date.
    const QVariantMap downloadInfo { { QStringLiteral("purchaseDate"), QStringLiteral("2024-03-01T08:15:00Z") },
        { QStringLiteral("accountInfo"),
            QVariantMap { { QStringLiteral("AppleID"), QStringLiteral("me@example.com") } } } };
    // The country code is lower case here and expected as "US", so reading it must also convert
    // it.
    const QVariantMap full { { QStringLiteral("artistName"), QStringLiteral("Harbour Labs") },
        { QStringLiteral("genre"), QStringLiteral("Weather") }, { QStringLiteral("genreId"), 6001 },
        { QStringLiteral("storefrontCountryCode"), QStringLiteral("us") },
        { QStringLiteral("com.apple.iTunesStore.downloadInfo"), downloadInfo } };
    struct Case
    {
        const char *name;
        QVariant metadata;
        // Depends on the metadata being readable as a dictionary, not on its contents: garbage
        // bytes give false, while a dictionary with only a malformed date still gives true.
        bool fromStore;
        std::optional<QString> developer;
        // Filled from a number only; the text "6001" leaves it empty.
        std::optional<qint64> genre;
        // The top-level purchaseDate is used when the download info has none. Numbers and free
        // text such as "March 2024" give no date.
        std::optional<QDateTime> firstDownload;
        std::optional<QString> account;
        std::optional<QString> storefront;
    };
    for (const Case &c :
        {
            Case { "binary property list", binaryPlist(full), true, QStringLiteral("Harbour Labs"), 6001, march,
                QStringLiteral("me@example.com"), QStringLiteral("US") },
            Case { "a dictionary", full, true, QStringLiteral("Harbour Labs"), 6001, march,
                QStringLiteral("me@example.com"), QStringLiteral("US") },
            Case { "bytes that are no property list", QByteArrayLiteral("garbage"), false, {}, {}, {}, {}, {} },
            Case { "a top-level date when the download info lacks one",
                QVariantMap { { QStringLiteral("purchaseDate"), march },
                    { QStringLiteral("com.apple.iTunesStore.downloadInfo"),
                        QVariantMap { { QStringLiteral("x"), 1 } } } },
                true, {}, {}, march, {}, {} },
            Case { "a numeric date and a string genre",
                QVariantMap {
                    { QStringLiteral("purchaseDate"), 12345 }, { QStringLiteral("genreId"), QStringLiteral("6001") } },
                true, {}, {}, {}, {}, {} },
            Case { "a malformed date", QVariantMap { { QStringLiteral("purchaseDate"), QStringLiteral("March 2024") } },
                true, {}, {}, {}, {}, {} },
            Case { "none", QVariant(), false, {}, {}, {}, {}, {} },
        }) {
        SCOPED_TRACE(c.name);
        QVariantMap entry = bundle();
        // The case "none" leaves the key out altogether rather than inserting an invalid value.
        if (c.metadata.isValid())
            entry.insert(QStringLiteral("iTunesMetadata"), c.metadata);
        // Dereferenced without a check, as bundle() supplies a string identifier.
        const InstalledApp app = *makeInstalledApp(entry, {}, {});
        EXPECT_EQ(app.isFromAppStore, c.fromStore);
        EXPECT_EQ(app.developer, c.developer);
        EXPECT_EQ(app.genreID, c.genre);
        EXPECT_EQ(app.firstDownloadedAt, c.firstDownload);
        EXPECT_EQ(app.account, c.account);
        EXPECT_EQ(app.storefront, c.storefront);
    }
}

TEST(InstalledApp, MetadataDatesAreDatesOrFullISOTexts)
{
    EXPECT_EQ(parseMetadataDate(march), march);
    // 09:15 at an offset of one hour is 08:15 UTC, the same instant as march.
    EXPECT_EQ(parseMetadataDate(QStringLiteral("2024-03-01T09:15:00+01:00")), march);
    EXPECT_FALSE(parseMetadataDate(QStringLiteral("2024-03-01")).has_value()) << "a time and a zone are required";
    EXPECT_FALSE(parseMetadataDate(QStringLiteral("2024-03-01T08:15:00")).has_value());
    // A bare number is refused and not taken as seconds since the epoch.
    EXPECT_FALSE(parseMetadataDate(1700000000).has_value());
}

TEST(InstalledApp, TheIconStateIsWalkedIntoFoldersAtAnyDepth)
{
    // Placed two folders down, so a walk that stops at the first folder level would miss it.
    const QVariantMap deep { { QStringLiteral("bundleIdentifier"), QStringLiteral("deep") },
        { QStringLiteral("displayName"), QStringLiteral("Deep") }, { QStringLiteral("iconModDate"), march } };
    // A folder's iconLists is a list of pages, each a list of icons, which is the same shape as
    // the top-level state and allows one recursive walk.
    const QVariantMap inner { { QStringLiteral("listType"), QStringLiteral("folder") },
        { QStringLiteral("iconLists"), QVariantList { QVariantList { deep } } } };
    const QVariantMap outer { { QStringLiteral("listType"), QStringLiteral("folder") },
        { QStringLiteral("iconLists"), QVariantList { QVariantList { inner } } } };
    // Separates the two walks: the empty name must be recorded, but the unreadable date must leave
    // no entry.
    const QVariantMap noDate { { QStringLiteral("bundleIdentifier"), QStringLiteral("flat") },
        { QStringLiteral("displayName"), QString() }, { QStringLiteral("iconModDate"), QStringLiteral("not a date") } };
    const QVariantList state { QVariantList { noDate }, QVariantList { outer } };
    QHash<QString, QString> names;
    QHash<QString, QDateTime> dates;
    // Both walks add to a hash owned by the caller, and each reads the same state independently.
    iconDisplayNames(state, names);
    iconModDates(state, dates);
    EXPECT_EQ(names,
        (QHash<QString, QString> {
            { QStringLiteral("deep"), QStringLiteral("Deep") }, { QStringLiteral("flat"), QString() } }));
    EXPECT_EQ(dates, (QHash<QString, QDateTime> { { QStringLiteral("deep"), march } }));

    // com.example.tide appears in neither hash, so the name falls back to CFBundleName and there
    // is no update date.
    const InstalledApp unlisted
        = *makeInstalledApp(bundle({ { QStringLiteral("CFBundleName"), QStringLiteral("Tide") } }), names, dates);
    EXPECT_EQ(unlisted.name, QStringLiteral("Tide"));
    EXPECT_FALSE(unlisted.updatedAt.has_value());
}

TEST(InstalledApp, DiskUsageReadsNumbersAndTheLaterEntryWins)
{
    // Covers four situations: a repeated identifier, a size given as text, a size given as a
    // floating-point number, and an entry with no identifier, which is dropped.
    const QList<QVariantMap> reply {
        { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("a") }, { QStringLiteral("StaticDiskUsage"), 10 } },
        { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("b") },
            { QStringLiteral("StaticDiskUsage"), QStringLiteral("20") }, { QStringLiteral("DynamicDiskUsage"), 5.0 } },
        { { QStringLiteral("StaticDiskUsage"), 99 } },
        { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("a") },
            { QStringLiteral("StaticDiskUsage"), qint64(1) << 40 } },
    };
    const QHash<QString, AppSizes> sizes = readDiskUsage(reply);
    // App "a" keeps 2^40 from its later entry, not 10, and the value needs 64 bits. App "b" loses
    // the static size sent as the text "20" but keeps 5.0 as 5, so one bad field does not discard
    // the other.
    EXPECT_EQ(sizes,
        (QHash<QString, AppSizes> { { QStringLiteral("a"), AppSizes { qint64(1) << 40, std::nullopt } },
            { QStringLiteral("b"), AppSizes { std::nullopt, 5 } } }));
}
