// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardRules.h"
#include "DashboardTestData.h"
#include "DesignSystem/DesignTokens.h"
#include "Platform/Text/ByteCountText.h"
#include "Platform/Text/Localized.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Qivo;
using Qivo::DesignSystem::DesignTokens;

namespace {

// Builds a storage record in bytes. System and photos stay nullopt unless given, which means not
// known and is different from a known 0.
StorageInfo storage(
    qint64 total, qint64 used, std::optional<qint64> system = std::nullopt, std::optional<qint64> photos = std::nullopt)
{
    StorageInfo info;
    info.totalBytes = total;
    info.usedBytes = used;
    info.systemBytes = system;
    info.photoBytes = photos;
    return info;
}

// Builds an app whose name is its id in capitals. With appBytes nullopt the app is listed but has
// no size yet; dataBytes adds to the app's total where given.
AppSize app(const char *id, std::optional<qint64> appBytes, std::optional<qint64> dataBytes = std::nullopt)
{
    return { QString::fromLatin1(id), QString::fromLatin1(id).toUpper(), appBytes, dataBytes };
}

// Charging and fully charged are separate flags, so a test can combine them freely. Wattage,
// health and cycle fields keep their defaults until a test sets them.
BatteryInfo battery(qint64 level, bool charging = false, bool full = false)
{
    BatteryInfo info;
    info.currentCapacity = level;
    info.isCharging = charging;
    info.isFullyCharged = full;
    return info;
}

// Finds an entry by its localized title, since the legend is searched by shown text and not by
// key. The pointer leads into panel.legend, so it is valid only while the panel lives unchanged;
// nullptr means no such title.
const LegendEntry *legendEntry(const StoragePanelValues &panel, QStringView key)
{
    const QString title = localized(key);
    for (const LegendEntry &entry : panel.legend)
        if (entry.title == title)
            return &entry;
    return nullptr;
}

} // namespace

TEST(DashboardLayout, MockupFollowsThePanelHeightUnderTheCap)
{
    struct Case
    {
        const char *name;
        double available, panel, height;
    };
    // The results fit a limit of 88 below the available height, and 440 as the wish while the
    // panel is unmeasured (0). With 500 available, 500 - 88 = 412 wins over 440; with 600, 512
    // wins over the panel's 610. With 900 the limit is 812, so the panel's 610 stands.
    const Case cases[] = {
        { "first layout", 900, 0, 440 },
        { "small window before measuring", 500, 0, 412 },
        { "measured panel", 900, 610, 610 },
        { "panel taller than the space", 600, 610, 512 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(mockupHeight(c.available, c.panel), c.height);
    }
    const DeviceGeometry g = DeviceGeometry::catalog().value(QStringLiteral("iPhone15,2"));
    const QSizeF outline = outlineSize(g);
    // The width follows from the height by the outline's own proportions, so the drawn phone is
    // not stretched.
    EXPECT_DOUBLE_EQ(mockupWidth(440, g, g), 440 * outline.width() / outline.height());
    // A difference of exactly 0.5 does not count as a move, but 0.51 does. The first measurement,
    // from 0 to 320, counts like any other.
    EXPECT_FALSE(panelHeightMoved(600, 600.5));
    EXPECT_TRUE(panelHeightMoved(600, 600.51));
    EXPECT_TRUE(panelHeightMoved(0, 320));
}

TEST(DashboardHeader, CapacityUpdateAndConnection)
{
    EXPECT_EQ(capacityText(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(capacityText(storage(128000000000, 0)), QStringLiteral("128 GB"));
    // Capacity is cut down to whole decimal gigabytes, not rounded: one byte short of 128 GB reads
    // 127 GB.
    EXPECT_EQ(capacityText(storage(127999999999, 0)), QStringLiteral("127 GB"));

    // A notice needs a newer release that lists the very product type. 17.5 sees 17.5.1, while
    // 17.5.1 sees nothing newer. iPhone14,5 gets none even on 17.0, because neither release names
    // it.
    const QList<SoftwareRelease> releases { { QStringLiteral("17.5"), { QStringLiteral("iPhone15,2") } },
        { QStringLiteral("17.5.1"), { QStringLiteral("iPhone15,2") } } };
    EXPECT_TRUE(hasUpdateNotice(releases, QStringLiteral("iPhone15,2"), QStringLiteral("17.5")));
    EXPECT_FALSE(hasUpdateNotice(releases, QStringLiteral("iPhone15,2"), QStringLiteral("17.5.1")));
    EXPECT_FALSE(hasUpdateNotice(releases, QStringLiteral("iPhone14,5"), QStringLiteral("17.0")));
    EXPECT_FALSE(hasUpdateNotice({}, QStringLiteral("iPhone15,2"), QStringLiteral("16.0")));

    CableLink link;
    link.speed = CableLink::Speed::Super5;
    // Wi-Fi wins even when a cable link is passed along. The row's flag is true only for a wired
    // phone whose link is known; without a link the row falls back to the plain USB text.
    EXPECT_EQ(connectionRow(true, link), (ConnectionRow { localized(u"deviceDetails.connection.wifi"), false }));
    EXPECT_EQ(
        connectionRow(false, std::nullopt), (ConnectionRow { localized(u"deviceDetails.connection.usb"), false }));
    EXPECT_EQ(connectionRow(false, link), (ConnectionRow { QStringLiteral("USB 3"), true }));
    link.speed = CableLink::Speed::High;
    EXPECT_EQ(connectionRow(false, link).value, QStringLiteral("USB 2.0"));
}

TEST(BatteryPanel, TintStatusAndValue)
{
    struct Case
    {
        const char *name;
        BatteryInfo battery;
        QColor tint;
        std::optional<QString> status;
    };
    // The later records are copies of this one, so they are all charging at 50 % and differ just
    // in the field changed. The full one keeps its 7500 mW, which shows that the full status goes
    // before the wattage.
    BatteryInfo watts = battery(50, true);
    watts.chargingMilliwatts = 7500;
    BatteryInfo tenWatts = watts;
    tenWatts.chargingMilliwatts = 9999;
    BatteryInfo twenty = watts;
    twenty.chargingMilliwatts = 20000;
    BatteryInfo fullCharging = watts;
    fullCharging.isFullyCharged = true;
    // On battery, 20 % still takes the caution tint and 21 % does not; charging lifts it even at
    // 20 %. Below 10 W the text has one decimal, and that is decided before rounding: 9999 mW
    // gives 10.0, while 20000 mW gives 20.
    const Case cases[] = {
        { "20 % on battery", battery(20), DesignTokens::caution(), std::nullopt },
        { "21 % on battery", battery(21), DesignTokens::sage(), std::nullopt },
        { "20 % charging", battery(20, true), DesignTokens::sage(), localized(u"dashboard.charging") },
        { "7.5 W", watts, DesignTokens::sage(), localized(u"dashboard.chargingWatts", QStringLiteral("7.5")) },
        { "9.999 W", tenWatts, DesignTokens::sage(), localized(u"dashboard.chargingWatts", QStringLiteral("10.0")) },
        { "20 W", twenty, DesignTokens::sage(), localized(u"dashboard.chargingWatts", QStringLiteral("20")) },
        { "full on the charger", fullCharging, DesignTokens::sage(), localized(u"dashboard.batteryStatus.full") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MetricTileValues tile = batteryTile(c.battery);
        EXPECT_EQ(tile.tint, c.tint);
        EXPECT_EQ(tile.aside, c.status);
        EXPECT_EQ(tile.unit, QStringLiteral("%"));
    }
    // A level above 100 is shown as reported, but the progress is held at 1 so the bar cannot
    // overrun.
    const MetricTileValues over = batteryTile(battery(104));
    EXPECT_EQ(over.value, QStringLiteral("104"));
    EXPECT_DOUBLE_EQ(over.progress, 1);

    // Without a battery record the tile has no unit, so the dashes do not read as a percentage,
    // and its tint is positive() instead of the sage of a healthy level.
    const MetricTileValues none = batteryTile(std::nullopt);
    EXPECT_EQ(none.value, QStringLiteral("--"));
    EXPECT_TRUE(none.unit.isEmpty());
    EXPECT_DOUBLE_EQ(none.progress, 0);
    EXPECT_EQ(none.tint, DesignTokens::positive());
    EXPECT_EQ(none.footer, localized(u"dashboard.batteryUnavailable"));
    EXPECT_EQ(none.icon, QStringLiteral("qivo.battery"));
}

TEST(BatteryPanel, HealthLine)
{
    struct Case
    {
        const char *name;
        std::optional<qint64> maximum, nominal, design, cycles;
        bool charging;
        QString line;
    };
    // The numbers stand for maximum, nominal, design and cycles in that order. A reported 0 counts
    // as a value, not as unknown. Without a reported maximum the health is nominal over design:
    // 3100 / 3000 gives 103 %, which is accepted, while 5000 / 3000 gives 167 %, which is dropped.
    // The line then falls back to the charging state, even though a cycle count is known.
    const Case cases[] = {
        { "reported 0 %", 0, std::nullopt, std::nullopt, 12, false,
            localized(u"dashboard.batteryLine", QStringLiteral("0%"), QStringLiteral("12")) },
        { "ratio 103 %", std::nullopt, 3100, 3000, 5, false,
            localized(u"dashboard.batteryLine", QStringLiteral("103%"), QStringLiteral("5")) },
        { "ratio 167 % is no health", std::nullopt, 5000, 3000, 5, true, localized(u"dashboard.charging") },
        { "nothing known on battery", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
            localized(u"dashboard.batteryStatus.onBattery") },
        { "no cycle count", 91, std::nullopt, std::nullopt, std::nullopt, false,
            localized(u"dashboard.healthLine", QStringLiteral("91%")) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        BatteryInfo info = battery(60, c.charging);
        info.maximumCapacityPercent = c.maximum;
        info.nominalChargeCapacity = c.nominal;
        info.designCapacity = c.design;
        info.cycleCount = c.cycles;
        EXPECT_EQ(batteryHealthLine(info), c.line);
    }
}

TEST(CablePanel, RowsAndNotes)
{
    // cableVDO keeps its default here, and the cases below treat such a cable as USB 2.
    CableLink::Marker usb2Marker;
    usb2Marker.vendorID = 689;
    CableLink::Marker fastMarker;
    fastMarker.cableVDO = 0x1; // 5 Gb/s cable
    fastMarker.vendorName = QStringLiteral("Acme");
    CableLink::Port knownPort;
    knownPort.location = QStringLiteral("left-back");
    // This location has no text of its own, so the port gets no row, yet its liquid and
    // overcurrent readings must still reach the notes.
    CableLink::Port topPort;
    topPort.location = QStringLiteral("top");
    topPort.liquid = true;
    topPort.overcurrents = 2;

    struct Case
    {
        const char *name;
        QString productType;
        CableLink link;
        QStringList notes;
    };
    // A link without marker or port stands for a cable or a socket nothing is known about; both
    // are optional and independent.
    const auto link
        = [](CableLink::Speed speed, std::optional<CableLink::Marker> marker, std::optional<CableLink::Port> port) {
              CableLink l;
              l.speed = speed;
              l.marker = marker;
              l.port = port;
              return l;
          };
    // The note depends on what the phone can do, what the link reached and what the cable's marker
    // says. A 10 Gb/s phone at 480 Mb/s is told of the faster speed. The USB 2 phone at full speed
    // gets a note only with the USB 2 cable, not with the 5 Gb/s one. Product types outside the
    // known phones, such as iPhone19,1 or an iPad, get the unread chip note in place of a guess
    // about their speed.
    const Case cases[] = {
        { "fast phone at 480, no marker", QStringLiteral("iPhone16,1"),
            link(CableLink::Speed::High, std::nullopt, knownPort),
            { localized(u"cable.upgrade", QStringLiteral("10 Gb/s")) } },
        { "fast phone at 10 Gb/s", QStringLiteral("iPhone17,2"),
            link(CableLink::Speed::Super10, std::nullopt, std::nullopt), { localized(u"cable.fastest") } },
        { "lightning phone", QStringLiteral("iPhone14,5"), link(CableLink::Speed::High, std::nullopt, knownPort),
            { localized(u"cable.lightning") } },
        { "USB 2 phone at 480", QStringLiteral("iPhone15,4"), link(CableLink::Speed::High, std::nullopt, std::nullopt),
            { localized(u"cable.usb2Phone") } },
        { "USB 2 phone at full speed, fast cable", QStringLiteral("iPhone15,4"),
            link(CableLink::Speed::Full, fastMarker, std::nullopt), {} },
        { "USB 2 phone at full speed, USB 2 cable", QStringLiteral("iPhone15,4"),
            link(CableLink::Speed::Full, usb2Marker, std::nullopt),
            { localized(u"cable.upgrade", QStringLiteral("480 Mb/s")) } },
        { "future phone, known port", QStringLiteral("iPhone19,1"),
            link(CableLink::Speed::High, std::nullopt, knownPort), { localized(u"cable.chip.unread") } },
        { "not a phone product type", QStringLiteral("iPad8,1"), link(CableLink::Speed::High, std::nullopt, knownPort),
            { localized(u"cable.chip.unread") } },
        { "odd port location still warns", QStringLiteral("iPhone19,1"),
            link(CableLink::Speed::High, fastMarker, topPort),
            { localized(u"cable.port.liquid"), localized(u"cable.port.overcurrent", 2) } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Notes are compared as a list, so their order counts too: liquid comes before
        // overcurrent.
        EXPECT_EQ(cableDialogContent(c.link, c.productType).notes, c.notes);
    }

    const CableDialogContent first
        = cableDialogContent(link(CableLink::Speed::High, std::nullopt, knownPort), QStringLiteral("iPhone16,1"));
    // Without a marker there are no rows about the cable itself, just the port and then the speed.
    // The size is asserted first because at() must not run past the end.
    ASSERT_EQ(first.rows.size(), 2);
    EXPECT_EQ(first.rows.at(0).value, localized(u"cable.port.leftBack") + QStringLiteral(" · USB-C"));
    EXPECT_EQ(first.rows.at(1), (CableDialogRow { localized(u"cable.speed"), QStringLiteral("480 Mb/s") }));
    // The port at the top adds no row, so the speed moves up to the first place.
    EXPECT_EQ(cableDialogContent(link(CableLink::Speed::High, fastMarker, topPort), QStringLiteral("iPhone19,1"))
                  .rows.first()
                  .title,
        localized(u"cable.speed"));
    // This link has an empty note list in the table above, and the message must then be empty as
    // well.
    EXPECT_TRUE(cableDialogContent(link(CableLink::Speed::Full, fastMarker, std::nullopt), QStringLiteral("iPhone15,4"))
                    .message()
                    .isEmpty());
}

TEST(CablePanel, MarkerRowsReadTheCableVdo)
{
    struct Case
    {
        const char *name;
        quint32 vdo;
        bool active;
        QString power;
        std::optional<QString> length;
    };
    // The cases place the current at bit 5, the voltage at bit 9 and the length at bit 13. Current
    // 2 means 5 A and 0 means 3 A; voltage 3 means 48 V, and the values 0, 1 and 2 all count as 20
    // V. So (2u << 5) | (3u << 9) is 5 A times 48 V, 240 W. Lengths 1 and 7 give that many metres
    // and 8 means over 7 m, while 0, 9 or an active cable gives no length row.
    const Case cases[] = {
        { "3 A 20 V, 1 m", (1u << 13), false, QStringLiteral("60W · 3A"), localized(u"cable.length.within", 1) },
        { "5 A 20 V", (2u << 5) | (1u << 9) | (7u << 13), false, QStringLiteral("100W · 5A"),
            localized(u"cable.length.within", 7) },
        { "3 A 48 V, over 7 m", (3u << 9) | (8u << 13), false, QStringLiteral("144W · 3A"),
            localized(u"cable.length.over") },
        { "5 A 48 V, latency 9", (2u << 5) | (3u << 9) | (9u << 13), false, QStringLiteral("240W · 5A"), std::nullopt },
        { "10 V bits 0b10 give 20 V", (2u << 9), false, QStringLiteral("60W · 3A"), std::nullopt },
        { "active cable has no length", (3u << 13), true, QStringLiteral("60W · 3A"), std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CableLink link;
        CableLink::Marker marker;
        marker.cableVDO = c.vdo;
        marker.isActive = c.active;
        marker.vendorID = 689;
        link.marker = marker;
        const QList<CableDialogRow> rows = cableDialogContent(link, QStringLiteral("iPhone17,1")).rows;
        // Rows are looked up by title, so this test does not depend on their order.
        QHash<QString, QString> byTitle;
        for (const CableDialogRow &row : rows)
            byTitle.insert(row.title, row.value);
        EXPECT_EQ(byTitle.value(localized(u"cable.power")), c.power);
        // value() returns an empty string for an unknown title, so presence is checked on its own
        // before the text is compared.
        EXPECT_EQ(byTitle.contains(localized(u"cable.length")), c.length.has_value());
        if (c.length) {
            EXPECT_EQ(byTitle.value(localized(u"cable.length")), *c.length);
        }
        // The vendor ID 689 is 2B1 in hexadecimal, padded to four digits. It is shown as a number
        // because the marker carries no vendor name.
        EXPECT_EQ(byTitle.value(localized(u"cable.vendor")), QStringLiteral("0x02B1"));
        EXPECT_FALSE(byTitle.contains(localized(u"cable.model")));
    }
}

TEST(StoragePanel, SpaceTight)
{
    struct Case
    {
        const char *name;
        std::optional<StorageInfo> storage;
        bool tight;
    };
    // Either a high used share or little free space is enough. 104.96 of 128 GB is exactly 0.82
    // and already tight, though 23.04 GB are free. 44.1 of 64 GB is only 0.69, but 19.9 GB free is
    // under the 20 GB limit. A record of zeros has nothing free and is tight, whereas no record at
    // all is not, since nothing is known.
    const Case cases[] = {
        { "ratio exactly 0.82", storage(128000000000, 104960000000), true },
        { "ratio 0.8 with 200 GB free", storage(1000000000000, 800000000000), false },
        { "ratio 0.78", storage(256000000000, 200000000000), false },
        { "ratio 0.92", storage(256000000000, 236500000000), true },
        { "under 20 GB free", storage(64000000000, 44100000000), true },
        { "empty record", storage(0, 0), true },
        { "no facts", std::nullopt, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSpaceTight(c.storage), c.tight);
    }
    // The fields are storage, wireless, photo usage gave up, sized apps and reclaimable bytes. The
    // clean link needs at least one reclaimable byte and a phone that is not tight; the tight
    // phone below has its byte and still gets no link.
    StorageInputs roomy { storage(1000000000000, 100000000000), false, false, std::nullopt, 0 };
    EXPECT_FALSE(storagePanel(roomy).showsCleanLink);
    roomy.reclaimableBytes = 1;
    EXPECT_TRUE(storagePanel(roomy).showsCleanLink);
    StorageInputs tight { storage(128000000000, 120000000000), false, false, std::nullopt, 1 };
    EXPECT_FALSE(storagePanel(tight).showsCleanLink);
}

TEST(StoragePanel, HeadlineLineAndBar)
{
    // The free space is 99.95 GB. Below 100 GB one decimal is kept, and the choice is made before
    // rounding, so this reads 100.0, while exactly 100 GB reads 100.
    StorageInputs inputs { storage(256000000000, 256000000000 - 99950000000), false, false, std::nullopt, 0 };
    EXPECT_EQ(storagePanel(inputs).freeText, QStringLiteral("100.0"));
    inputs.storage = storage(256000000000, 156000000000);
    EXPECT_EQ(storagePanel(inputs).freeText, QStringLiteral("100"));
    // Used and total are formatted by the same size rule: 64 GB keeps its decimal, and 128.04 GB
    // loses it.
    inputs.storage = storage(128043712512, 64000000000);
    EXPECT_EQ(storagePanel(inputs).storageLine,
        localized(u"dashboard.storageLine", QStringLiteral("64.0"), QStringLiteral("128")));

    // Empty inputs must give dashes and an explanation, with no bar and no legend, so that an
    // unread phone does not look like an empty one.
    const StoragePanelValues none = storagePanel({});
    EXPECT_FALSE(none.hasFacts);
    EXPECT_EQ(none.freeText, QStringLiteral("--"));
    EXPECT_EQ(none.storageLine, localized(u"dashboard.storageUnavailable"));
    EXPECT_TRUE(none.segments.isEmpty());
    EXPECT_TRUE(none.legend.isEmpty());

    // More system than used: system takes all, the rest is empty.
    inputs.storage = storage(100000000000, 30000000000, 50000000000, 10000000000);
    inputs.sizedApps = QList<AppSize> { app("a", 5000000000) };
    // Segments run apps, photos, other, system. System claims 50 GB but only 30 GB are used, so it
    // is cut to 30 GB and nothing remains for the others. The bar thus never adds up to more than
    // the used space in this case.
    const StoragePanelValues clamped = storagePanel(inputs);
    EXPECT_EQ(clamped.segments.at(3).value, 30000000000);
    EXPECT_EQ(clamped.segments.at(0).value, 0);
    EXPECT_EQ(clamped.segments.at(1).value, 0);
    EXPECT_EQ(clamped.segments.at(2).value, 0);
}

TEST(StoragePanel, LegendFollowsWhatIsKnown)
{
    struct Case
    {
        const char *name;
        StorageInfo storage;
        bool isWireless;
        bool photoUsageGaveUp;
        bool sized;
        QList<QStringView> keys;
        QColor restTint;
        QString restValue;
    };
    // With everything known, other is what remains of the used space: 171.4 - 12.6 system - 48.2
    // photos - 12 apps = 98.6 GB. The 12 GB are the app's 10 GB plus its 2 GB of data.
    const StorageInfo withPhotos = storage(256000000000, 171400000000, 12600000000, 48200000000);
    // Photos are unknown here and system is a known 0, which leaves the system entry out of the
    // legend.
    const StorageInfo noPhotos = storage(256000000000, 171400000000, 0);
    const QList<AppSize> sized { app("a", 10000000000, 2000000000) };
    // While photos may still arrive, their entry stays and other shows dashes, because a remainder
    // computed now would be wrong. Over Wi-Fi or after the photo read gave up, none will come: the
    // photos entry goes and the remainder is shown as rest, 171.4 - 12 = 159.4 GB, cut to 159 GB.
    // Unsized apps also leave the remainder open.
    const std::vector<Case> cases = {
        { "everything known", withPhotos, false, false, true,
            { u"dashboard.storage.apps", u"dashboard.storage.photos", u"dashboard.storage.other",
                u"dashboard.storage.system", u"dashboard.storage.free" },
            DesignTokens::storageOther(), QStringLiteral("98.6 GB") },
        { "apps not sized", withPhotos, false, false, false,
            { u"dashboard.storage.apps", u"dashboard.storage.photos", u"dashboard.storage.other",
                u"dashboard.storage.system", u"dashboard.storage.free" },
            DesignTokens::storageRest(), QStringLiteral("--") },
        { "wired, photos still reading", noPhotos, false, false, true,
            { u"dashboard.storage.apps", u"dashboard.storage.photos", u"dashboard.storage.other",
                u"dashboard.storage.free" },
            DesignTokens::storageRest(), QStringLiteral("--") },
        { "wireless without photos", noPhotos, true, false, true,
            { u"dashboard.storage.apps", u"dashboard.storage.rest", u"dashboard.storage.free" },
            DesignTokens::storageOther(), QStringLiteral("159 GB") },
        { "photo read gave up", noPhotos, false, true, true,
            { u"dashboard.storage.apps", u"dashboard.storage.rest", u"dashboard.storage.free" },
            DesignTokens::storageOther(), QStringLiteral("159 GB") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StorageInputs inputs { c.storage, c.isWireless, c.photoUsageGaveUp, std::nullopt, 0 };
        if (c.sized)
            inputs.sizedApps = sized;
        const StoragePanelValues panel = storagePanel(inputs);
        QStringList titles;
        for (const LegendEntry &entry : panel.legend)
            titles.append(entry.title);
        QStringList expected;
        for (QStringView key : c.keys)
            expected.append(localized(key));
        EXPECT_EQ(titles, expected);
        // The remainder goes by one of two titles, other or rest, depending on the case, so the
        // lookup takes the one the case expects.
        const LegendEntry *rest = legendEntry(panel,
            c.keys.size() == 5 || c.keys.contains(u"dashboard.storage.other") ? u"dashboard.storage.other"
                                                                              : u"dashboard.storage.rest");
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(rest->tint, c.restTint);
        EXPECT_EQ(rest->value, c.restValue);
        // The bar's tint depends only on whether the apps are sized. It can differ from the
        // legend's: with photos still being read, the segment has the other tint while the legend
        // entry has the rest tint.
        EXPECT_EQ(panel.segments.at(2).tint, c.sized ? DesignTokens::storageOther() : DesignTokens::storageRest());
    }
}

TEST(StoragePanel, ByteText)
{
    // Below 1 GB the general byte text is used; from 1 GB on the text is in gigabytes, with one
    // decimal that falls away for large values such as 150 GB.
    EXPECT_EQ(byteText(999999999), byteCountText(999999999));
    EXPECT_EQ(byteText(1000000000), QStringLiteral("1.0 GB"));
    EXPECT_EQ(byteText(150000000000), QStringLiteral("150 GB"));
}

TEST(AppsPanel, TopAppsShareAndStatus)
{
    const QString udid = QStringLiteral("phone");
    // The two flags say that the sizes are read and that the load failed. App e has no size but
    // still counts towards the 5 listed.
    AppsSnapshot apps { udid, { app("a", 1), app("b", 4), app("c", 3), app("d", 4), app("e", std::nullopt) }, true,
        false };
    const AppsPanelValues panel = appsPanel(apps, udid, storage(100, 50));
    EXPECT_EQ(panel.count, QStringLiteral("5"));
    ASSERT_EQ(panel.rows.size(), 3);
    EXPECT_EQ(panel.rows.at(0).id, QStringLiteral("b")); // equal totals keep the list's order
    EXPECT_EQ(panel.rows.at(1).id, QStringLiteral("d"));
    EXPECT_EQ(panel.rows.at(2).id, QStringLiteral("c"));
    // Bars are measured against the largest app, not against the phone: 4 fills the bar and 3
    // gives 3 / 4 = 0.75.
    EXPECT_DOUBLE_EQ(panel.rows.at(0).fraction, 1);
    EXPECT_DOUBLE_EQ(panel.rows.at(2).fraction, 0.75);
    // The share is taken of the used space, over all apps and not just the three shown: 1 + 4 + 3
    // + 4 = 12 of 50, 24 %.
    EXPECT_EQ(panel.sharePercent, 24);

    // With a largest size of 0 the fraction must be 0 instead of a division by zero. An app
    // without a size is shown as 0 bytes, and a sum of 0 gives no share.
    const AppsSnapshot zeros { udid, { app("a", 0), app("b", std::nullopt) }, true, false };
    const QList<AppBarRow> zeroRows = appsPanel(zeros, udid, storage(100, 50)).rows;
    EXPECT_DOUBLE_EQ(zeroRows.at(0).fraction, 0);
    EXPECT_EQ(zeroRows.at(1).sizeText, byteCountText(0));
    EXPECT_FALSE(appsPanel(zeros, udid, storage(100, 50)).sharePercent);

    // Apps can add up to more than the used space when the two readings disagree; 30 of 10 is held
    // at 100 %. With nothing used, or no storage record, there is no share to give.
    EXPECT_EQ(appsSharePercent(storage(100, 10), QList<AppSize> { app("a", 30) }), 100);
    EXPECT_EQ(appsSharePercent(storage(1000, 200), QList<AppSize> { app("a", 25) }), 13); // 12.5 rounds up
    EXPECT_FALSE(appsSharePercent(storage(100, 0), QList<AppSize> { app("a", 30) }));
    EXPECT_FALSE(appsSharePercent(std::nullopt, QList<AppSize> { app("a", 30) }));

    struct Case
    {
        const char *name;
        AppsSnapshot apps;
        QString count;
        QString status;
    };
    // A list counts only if its udid is the shown phone's; otherwise it is treated as not read. A
    // failed load goes before the sizes message but keeps the old count. Rows stay empty in each
    // of these cases, as no sizes for this phone are ready.
    const Case cases[] = {
        { "another phone's apps", { QStringLiteral("other"), { app("a", 1) }, true, false }, QStringLiteral("--"),
            localized(u"dashboard.appsReading") },
        { "listed, not sized", { udid, { app("a", 1) }, false, false }, QStringLiteral("1"),
            localized(u"apps.sizesReading") },
        { "load failed with an old list", { udid, { app("a", 1) }, false, true }, QStringLiteral("1"),
            localized(u"apps.loadFailed") },
        { "nothing yet", { std::nullopt, {}, false, false }, QStringLiteral("--"),
            localized(u"dashboard.appsReading") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppsPanelValues values = appsPanel(c.apps, udid, storage(100, 50));
        EXPECT_EQ(values.count, c.count);
        EXPECT_EQ(values.status, c.status);
        EXPECT_TRUE(values.rows.isEmpty());
    }
}

TEST(DeviceSwitcher, RowsNameRepeatedPhonesByModel)
{
    const auto phone = [](const char *udid, std::optional<QString> name, std::optional<QString> type) {
        return PhoneSummary { QString::fromLatin1(udid), name, type, false };
    };
    const QList<PhoneSummary> phones {
        phone("a", QStringLiteral("iPhone"), QStringLiteral("iPhone15,2")),
        phone("b", QStringLiteral("iPhone"), QStringLiteral("iPhone99,9")),
        phone("c", QStringLiteral("Work"), QStringLiteral("iPhone14,5")),
        phone("d", std::nullopt, QStringLiteral("iPhone16,1")),
        phone("e", std::nullopt, std::nullopt),
    };
    // Phones a and b share a name, so the model tells them apart; b's type is not in the catalog
    // and is shown raw. Phone c has a name of its own and needs no addition. Phones d and e have
    // no name, and only d has a type to add.
    const QList<SwitcherRow> rows = switcherRows(phones, QStringLiteral("c"), false);
    EXPECT_EQ(rows.at(0).trailing, DeviceGeometry::catalog().value(QStringLiteral("iPhone15,2")).name);
    EXPECT_EQ(rows.at(1).trailing, QStringLiteral("iPhone99,9"));
    EXPECT_EQ(rows.at(2).trailing, std::nullopt);
    EXPECT_EQ(rows.at(3).title, localized(u"device.switch.unnamed"));
    EXPECT_EQ(rows.at(3).trailing, DeviceGeometry::catalog().value(QStringLiteral("iPhone16,1")).name);
    EXPECT_EQ(rows.at(4).trailing, std::nullopt); // no product type
    EXPECT_TRUE(rows.at(2).isChecked);
    for (const SwitcherRow &row : rows)
        EXPECT_FALSE(row.isDisabled);

    // While busy, every row except the current one is disabled, so no other phone can be picked in
    // the meantime.
    const QList<SwitcherRow> busy = switcherRows(phones, QStringLiteral("c"), true);
    for (const SwitcherRow &row : busy)
        EXPECT_EQ(row.isDisabled, !row.isChecked);

    const DeviceState connected = DeviceStates::Connected { QivoTest::phone(QStringLiteral("iPhone15,2")) };
    EXPECT_EQ(switcherCurrentUDID(std::nullopt, connected), QivoTest::phone(QStringLiteral("iPhone15,2")).info.udid);
    // A phone passed in wins over the connected one; the connected phone is used only when none is
    // passed, and with neither there is no current udid.
    EXPECT_EQ(switcherCurrentUDID(phones.at(1), connected), QStringLiteral("b"));
    EXPECT_EQ(switcherCurrentUDID(std::nullopt, DeviceStates::Disconnected {}), std::nullopt);
}

TEST(NoPhoneView, TitleAndShimmer)
{
    const PhoneSummary named { QStringLiteral("x"), QStringLiteral("Office"), std::nullopt, false };
    const PhoneSummary unnamed { QStringLiteral("y"), std::nullopt, std::nullopt, false };
    struct Case
    {
        const char *name;
        DeviceState state;
        std::optional<PhoneSummary> connecting;
        QString title;
        bool shimmers;
        // True by default, so only the cases about a stopped service need to state it.
        bool serviceRunning = true;
    };
    // The order of precedence is service, pairing step, phone being opened, plain request to
    // connect. A stopped service hides the phone being opened, and an unlock request hides it too,
    // since the user has to act first. The title shimmers only while a phone is being opened and
    // nothing else takes the title.
    const Case cases[] = {
        { "nothing", DeviceStates::Disconnected {}, std::nullopt, localized(u"offline.connect"), false },
        { "no phone service", DeviceStates::Disconnected {}, std::nullopt, localized(u"offline.service.title"), false,
            false },
        { "no phone service, a phone still being opened", DeviceStates::Disconnected {}, named,
            localized(u"offline.service.title"), false, false },
        { "unlock while another is listed", DeviceStates::Pairing { PairingStep::Unlock }, named,
            localized(u"offline.unlock.title"), false },
        { "trust", DeviceStates::Pairing { PairingStep::Trust }, std::nullopt, localized(u"offline.trust.title"),
            false },
        { "denied", DeviceStates::Pairing { PairingStep::Denied }, std::nullopt, localized(u"offline.denied.title"),
            false },
        { "connecting", DeviceStates::Disconnected {}, named,
            localized(u"offline.connecting", QStringLiteral("Office")), true },
        { "connecting, no name", DeviceStates::Disconnected {}, unnamed,
            localized(u"offline.connecting", localized(u"device.switch.unnamed")), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offlineTitle(c.state, c.connecting, c.serviceRunning), c.title);
        EXPECT_EQ(offlineTitleShimmers(c.state, c.connecting, c.serviceRunning), c.shimmers);
        // The detail line belongs to the stopped service alone: it is empty whenever the service
        // runs, whatever the title says.
        EXPECT_EQ(offlineDetail(c.serviceRunning).isEmpty(), c.serviceRunning);
    }
    // The placeholder is drawn with the outline of iPhone17,1 at a width of 80, and the height
    // follows from that outline's proportions.
    const QSizeF size = offlinePhoneSize(DeviceInfo::placeholder());
    EXPECT_DOUBLE_EQ(size.width(), 80);
    const QSizeF outline = outlineSize(DeviceGeometry::catalog().value(QStringLiteral("iPhone17,1")));
    EXPECT_DOUBLE_EQ(size.height(), 80 * outline.height() / outline.width());
}
