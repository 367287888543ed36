// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DeviceDetails.h"
#include "Dashboard/DashboardRules.h"
#include "DashboardTestData.h"
#include "Device/ModelNames.h"
#include "Platform/Text/LocaleNames.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// The tests put this identifier into app snapshots and backup entries, because those rows are
// filled by comparing UDIDs: data under another identifier must not show up for this phone.
const QString phoneUdid = QStringLiteral("00008110-001A2B3C4D5E6F70");

// A phone read with almost nothing known.
ConnectedDevice barePhone()
{
    // Fields left unset here are what hides rows in the section and plain text tests. Setting one
    // more can make its row visible and so change the label lists those tests expect.
    ConnectedDevice device;
    device.info.udid = phoneUdid;
    device.info.name = QStringLiteral("Office");
    device.info.productType = QStringLiteral("iPhone15,2");
    return device;
}

// Expected lists are joined with the catalog's language and not the default locale, so the
// separators match the language that localized() returns its texts in.
QLocale interfaceLocale()
{
    return QLocale(StringCatalog::shared().interfaceLanguage());
}

// Looks a row up by its translated label, hidden rows included, and returns the first match. A
// label that is not found gives a null string, which differs from the "--" of a row without a
// value, so a missing row cannot pass for an empty one.
QString rowValue(const QList<DetailSection> &sections, QStringView key)
{
    for (const DetailSection &section : sections)
        for (const DetailRow &row : section.rows)
            if (row.label == localized(key))
                return row.value;
    return QString();
}

// Keeps the order of the rows, so comparing the result with a whole list checks the order and the
// absence of other labels as well as the presence of the expected ones.
QStringList visibleLabels(const DetailSection &section)
{
    QStringList labels;
    for (const DetailRow &row : section.visibleRows())
        labels.append(row.label);
    return labels;
}

} // namespace

TEST(DeviceDetails, ValueFormatters)
{
    BatteryInfo battery;
    // 2550 of 3000 is 0.85, shown as 85%.
    battery.designCapacity = 3000;
    battery.nominalChargeCapacity = 2550;
    EXPECT_EQ(batteryHealthText(battery), QStringLiteral("85%"));
    // 1600 of 1000 would be 160%, which is treated as unusable capacity data and shown as "--".
    battery.designCapacity = 1000;
    battery.nominalChargeCapacity = 1600;
    EXPECT_EQ(batteryHealthText(battery), QStringLiteral("--"));
    // The capacities from the step before are still set, so this also shows that the reported
    // percentage takes precedence over the computed one. It is printed as it is, even at 200,
    // where the computed 160% was refused.
    battery.maximumCapacityPercent = 200;
    EXPECT_EQ(batteryHealthText(battery), QStringLiteral("200%"));
    EXPECT_EQ(batteryHealthText(std::nullopt), QStringLiteral("--"));

    // Both flags are set on purpose: full wins over charging, and the charging text appears once
    // the full flag is cleared.
    battery.isCharging = true;
    battery.isFullyCharged = true;
    EXPECT_EQ(chargingText(battery), localized(u"dashboard.batteryStatus.full"));
    battery.isFullyCharged = false;
    EXPECT_EQ(chargingText(battery), localized(u"dashboard.charging"));
    EXPECT_EQ(chargingText(std::nullopt), QStringLiteral("--"));

    struct WatchCase
    {
        std::optional<qint64> count;
        QString text;
    };
    // An absent count means unknown and gives "--", while 0 is a known answer with its own text.
    // One watch is described without a number; from two on, the count goes into the text.
    for (const WatchCase &c :
        { WatchCase { std::nullopt, QStringLiteral("--") }, WatchCase { 0, localized(u"deviceDetails.watch.none") },
            WatchCase { 1, localized(u"deviceDetails.watch.paired") },
            WatchCase { 2, localized(u"deviceDetails.watch.pairedCount", qint64(2)) } }) {
        DeviceProfile profile;
        profile.pairedWatchCount = c.count;
        EXPECT_EQ(watchText(profile), c.text);
    }

    struct SetUpCase
    {
        const char *name;
        std::optional<QString> state;
        QString text;
    };
    // The first restore state names both iCloud and iTunes, so the case fixes which is matched
    // first: iCloud. A state that is present but not recognised reads the same as an absent one.
    const SetUpCase setUps[] = {
        { "absent", std::nullopt, QStringLiteral("--") },
        { "both names", QStringLiteral("RestoredFromiCloudAndiTunes"), localized(u"deviceDetails.setUp.iCloud") },
        { "computer", QStringLiteral("RestoredFromiTunesBackup"), localized(u"deviceDetails.setUp.computer") },
        { "unknown source board", QStringLiteral("RestoredFromDevice"), localized(u"deviceDetails.setUp.device") },
        { "unrecognised", QStringLiteral("Erased"), QStringLiteral("--") },
    };
    for (const SetUpCase &c : setUps) {
        SCOPED_TRACE(c.name);
        DeviceProfile profile;
        profile.restoreState = c.state;
        // This board belongs to no known model, so a transfer from another device falls back to
        // the text without a model name. It is set in all the cases, which also shows that the
        // other states ignore it.
        profile.migratedFromBoard = QStringLiteral("ZZ99AP");
        EXPECT_EQ(setUpText(profile), c.text);
    }

    // An unset list means the phone's answer is unknown and gives "--". An empty list is an
    // answer, that nothing syncs, and reads as disabled.
    DeviceProfile sync;
    EXPECT_EQ(iCloudSyncText(sync), QStringLiteral("--"));
    sync.iCloudSyncedData = QList<SyncedDataClass> {};
    EXPECT_EQ(iCloudSyncText(sync), localized(u"deviceDetails.disabled"));
    sync.iCloudSyncedData = QList<SyncedDataClass> { SyncedDataClass::Contacts, SyncedDataClass::Notes };
    EXPECT_EQ(iCloudSyncText(sync),
        interfaceLocale().createSeparatedList(
            { localized(u"deviceDetails.sync.Contacts"), localized(u"deviceDetails.sync.Notes") }));

    EXPECT_EQ(switchText(std::nullopt), QStringLiteral("--"));
    EXPECT_EQ(switchText(true), localized(u"deviceDetails.enabled"));

    DeviceInfo info = barePhone().info;
    info.iosVersion = QStringLiteral("17.5");
    info.buildVersion = QStringLiteral("21F79");
    EXPECT_EQ(systemVersionText(info), QStringLiteral("17.5 (21F79)"));
    // Without a build number the parentheses go too, so the text is "17.5" and not "17.5 ()".
    info.buildVersion = QString();
    EXPECT_EQ(systemVersionText(info), QStringLiteral("17.5"));
    // Each entry pairs a version with the product types it is offered for. No entries at all means
    // nothing is known, so the text is "--" and does not claim that the phone is up to date.
    EXPECT_EQ(softwareUpdateText({}, info), QStringLiteral("--"));
    // The phone has 17.5 at this point, so an offer of that same version counts as up to date.
    EXPECT_EQ(softwareUpdateText({ { QStringLiteral("17.5"), { info.productType } } }, info),
        localized(u"deviceDetails.upToDate"));
    // Both versions are above the installed 17.5, so both are listed, in the order given.
    EXPECT_EQ(softwareUpdateText({ { QStringLiteral("17.6"), { info.productType } },
                                     { QStringLiteral("18.1"), { info.productType } } },
                  info),
        interfaceLocale().createSeparatedList({ QStringLiteral("iOS 17.6"), QStringLiteral("iOS 18.1") }));
}

TEST(DeviceDetails, AppsAndBackupsOfThisPhoneOnly)
{
    // The snapshot first belongs to another phone, so its app must not be counted here. Once the
    // UDID matches, the same data gives one app and 10 + 5 = 15 bytes.
    AppsSnapshot apps { QStringLiteral("other"), { { QStringLiteral("a"), QStringLiteral("A"), 10, 5 } }, true, false };
    EXPECT_EQ(appsText(apps, phoneUdid), QStringLiteral("--"));
    apps.currentUDID = phoneUdid;
    EXPECT_EQ(appsText(apps, phoneUdid), localized(u"deviceDetails.appsValue", qint64(1), byteText(15)));
    // Until the sizes are loaded the text has the count alone, so a partial total is not shown as
    // the real one.
    apps.sizesLoaded = false;
    EXPECT_EQ(appsText(apps, phoneUdid), localized(u"apps.summaryCount", qint64(1)));
    // An empty list gives "--" and not a count of zero, which keeps the row hidden.
    apps.apps.clear();
    EXPECT_EQ(appsText(apps, phoneUdid), QStringLiteral("--"));

    const QDateTime newer(QDate(2026, 12, 10), QTime(8, 0), QTimeZone::utc());
    const QDateTime older(QDate(2026, 11, 2), QTime(8, 0), QTimeZone::utc());
    // The list has been read but holds another phone's backup alone. The backup row then says
    // there is none, while the row for kept copies has nothing to say and stays at "--".
    const QList<StoredBackup> others { { QStringLiteral("x"), QStringLiteral("x"), newer, 1 } };
    EXPECT_EQ(macBackupText(others, phoneUdid), localized(u"deviceDetails.none"));
    EXPECT_EQ(keptCopiesText(others, phoneUdid), QStringLiteral("--"));

    // The first field is the folder and the second the UDID of the phone it belongs to. The first
    // entry's folder is the UDID itself, so it is the current backup. The next two have other
    // folder names but the same UDID, so they are the two kept copies. The last belongs to another
    // phone and is left out.
    const QList<StoredBackup> mine {
        { phoneUdid, phoneUdid, newer, 61200000000 },
        { phoneUdid + QStringLiteral(" auto 2026-11-02"), phoneUdid, older, 60000000000 },
        { QStringLiteral("Kept before update"), phoneUdid, older, 59000000000 },
        { QStringLiteral("x"), QStringLiteral("x"), older, 1 },
    };
    // The end of the text is enough here, since the date in front of it depends on the interface
    // language. 61200000000 bytes make 61.2 GB in decimal units, and they are the size of the
    // newest entry.
    EXPECT_TRUE(macBackupText(mine, phoneUdid).endsWith(QStringLiteral(" · 61.2 GB")));
    EXPECT_EQ(keptCopiesText(mine, phoneUdid), localized(u"deviceDetails.keptCopiesValue", qint64(2)));
    EXPECT_EQ(keptCopiesText(mine.mid(0, 1), phoneUdid), QStringLiteral("--"));
}

TEST(DeviceDetails, LanguageNamesAndDatesFollowTheInterfaceLanguage)
{
    struct NameCase
    {
        const char *name;
        QString phone;
        QString interface;
        QString expected;
    };
    // A region or script in the identifier adds a part in parentheses, as en-GB and zh-Hans show.
    // An identifier that names no language comes back unchanged, so the row still shows what the
    // phone reported.
    const NameCase names[] = {
        { "English in English", QStringLiteral("en"), QStringLiteral("en"), QStringLiteral("English") },
        { "British English in English", QStringLiteral("en-GB"), QStringLiteral("en"),
            QStringLiteral("English (United Kingdom)") },
        { "English in German", QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("Englisch") },
        { "German in German", QStringLiteral("de"), QStringLiteral("de"), QStringLiteral("Deutsch") },
        { "German in French", QStringLiteral("de"), QStringLiteral("fr"), QStringLiteral("allemand") },
        { "French in Spanish", QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("francés") },
        { "Spanish in Italian", QStringLiteral("es"), QStringLiteral("it"), QStringLiteral("spagnolo") },
        { "English in simplified Chinese", QStringLiteral("en"), QStringLiteral("zh-Hans"), QStringLiteral("英语") },
        { "English in traditional Chinese", QStringLiteral("en"), QStringLiteral("zh-Hant"), QStringLiteral("英文") },
        { "simplified Chinese in English", QStringLiteral("zh-Hans"), QStringLiteral("en"),
            QStringLiteral("Chinese (Simplified)") },
        { "no such language", QStringLiteral("qqq"), QStringLiteral("en"), QStringLiteral("qqq") },
        { "not an identifier", QStringLiteral("en US!"), QStringLiteral("en"), QStringLiteral("en US!") },
    };
    // The process locale plays no part, not even the C locale.
    const QLocale processLocale;
    // The default locale is global to the process, so the copy taken just before is put back at
    // the end of the test. The checks in between are EXPECT and not ASSERT: an ASSERT would return
    // early and leave the C locale to the tests that follow.
    QLocale::setDefault(QLocale::c());
    for (const NameCase &c : names) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(languageName(c.phone, c.interface), c.expected);
    }

    // The 42 seconds are a marker: no expected text contains those digits, so finding them below
    // would mean that the seconds leaked into the time.
    const QDateTime evening(QDate(2026, 12, 1), QTime(20, 15, 42));
    struct DateCase
    {
        const char *interface;
        QString date;
        QString dateAndTime;
    };
    const DateCase dates[] = {
        // The medium date the rows name (an abbreviated month), the short time.
        { "en", QStringLiteral("Dec 1, 2026"), QStringLiteral("Dec 1, 2026 8:15 PM") },
        { "de", QStringLiteral("1. Dez. 2026"), QStringLiteral("1. Dez. 2026 20:15") },
        { "fr", QStringLiteral("1 déc. 2026"), QStringLiteral("1 déc. 2026 20:15") },
        { "es", QStringLiteral("1 de dic de 2026"), QStringLiteral("1 de dic de 2026 20:15") },
        { "it", QStringLiteral("1 dic 2026"), QStringLiteral("1 dic 2026 20:15") },
        { "zh-Hans", QStringLiteral("2026年12月1日"), QStringLiteral("2026年12月1日 20:15") },
        { "zh-Hant", QStringLiteral("2026年12月1日"), QStringLiteral("2026年12月1日 下午8:15") },
    };
    for (const DateCase &c : dates) {
        SCOPED_TRACE(c.interface);
        const QString interface = QString::fromLatin1(c.interface);
        EXPECT_EQ(detailsDateText(evening, interface, false), c.date);
        const QString withTime = detailsDateText(evening, interface, true);
        EXPECT_EQ(withTime, c.dateAndTime);
        EXPECT_FALSE(withTime.contains(QStringLiteral("42"))) << "no seconds";
    }
    // An absent date and an invalid QDateTime are handled alike.
    EXPECT_EQ(detailsDateText(std::nullopt, QStringLiteral("en"), true), QStringLiteral("--"));
    EXPECT_EQ(detailsDateText(QDateTime(), QStringLiteral("en"), true), QStringLiteral("--"));
    QLocale::setDefault(processLocale);
}

TEST(DeviceDetails, BackupRowsWithoutABackupListSayNotAvailable)
{
    const QDateTime evening(QDate(2026, 12, 1), QTime(20, 15));
    const QString language = StringCatalog::shared().interfaceLanguage();
    struct Case
    {
        const char *name;
        // The optional separates a backup folder that has not been read from one that was read and
        // held nothing. The two cases must give different texts for the newest backup.
        std::optional<QList<StoredBackup>> backups;
        QString newest;
        QString kept;
    };
    // An unmeasured backup shows its date without a size or separator. In the last case the two
    // backups share a date, and the size shown is that of the folder named after the UDID; the
    // other folder counts as one kept copy.
    const Case cases[] = {
        { "the folder not read yet", std::nullopt, localized(u"deviceDetails.backupsReading"), QStringLiteral("--") },
        { "no backup of this phone", QList<StoredBackup> {}, localized(u"deviceDetails.none"), QStringLiteral("--") },
        { "unmeasured backup", QList<StoredBackup> { { phoneUdid, phoneUdid, evening, std::nullopt } },
            detailsDateText(evening, language, true), QStringLiteral("--") },
        { "measured backup",
            QList<StoredBackup> {
                { phoneUdid, phoneUdid, evening, 61200000000 }, { QStringLiteral("kept"), phoneUdid, evening, 1 } },
            detailsDateText(evening, language, true) + QStringLiteral(" · ") + byteText(61200000000),
            localized(u"deviceDetails.keptCopiesValue", qint64(1)) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DetailSection> sections = detailSections({ barePhone(), {}, {}, c.backups });
        EXPECT_EQ(rowValue(sections, u"deviceDetails.macBackup"), c.newest);
        EXPECT_EQ(rowValue(sections, u"deviceDetails.keptCopies"), c.kept);
    }
}

TEST(DeviceDetails, SectionsHideMissingValues)
{
    // The backup list is empty but present, so the backup row reads as none and stays visible.
    // Without a list it would say that the folder is still being read.
    DetailsInputs bare { barePhone(), {}, {}, QList<StoredBackup> {} };
    const QList<DetailSection> sections = detailSections(bare);
    // An ASSERT, because the checks below index the sections up to 5 and would run past the end of
    // a shorter list.
    ASSERT_EQ(sections.size(), 6);
    // These count the hidden rows too: a section holds its full set of rows whatever is known, and
    // visibleRows() does the filtering. Adding a row to a section means raising its number here.
    const int rowCounts[] = { 16, 10, 6, 11, 7, 3 };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sections.at(i).rows.size(), rowCounts[i]) << i;
    // Without battery and storage records the section is empty; the apps row
    // appears only once the apps model holds this phone.
    EXPECT_TRUE(sections.at(1).visibleRows().isEmpty());
    EXPECT_FALSE(visibleLabels(sections.at(0)).contains(localized(u"deviceDetails.capacity")));
    EXPECT_EQ(visibleLabels(sections.at(2)), QStringList { localized(u"deviceDetails.macBackup") });
    EXPECT_EQ(visibleLabels(sections.at(3)), QStringList { localized(u"deviceDetails.connection") });

    // The sizes are marked as not loaded, and the count alone is enough to make the apps row
    // appear.
    bare.apps = { phoneUdid, { { QStringLiteral("a"), QStringLiteral("A"), 1, 1 } }, false, false };
    EXPECT_EQ(visibleLabels(detailSections(bare).at(1)), QStringList { localized(u"deviceDetails.apps") });

    // The phone's own value can be the placeholder text, and such a row is hidden like one whose
    // value is missing.
    bare.device.info.activationState = QStringLiteral("--");
    bare.device.storage = StorageInfo { 127999999999, 0, std::nullopt, std::nullopt };
    const QList<DetailSection> withStorage = detailSections(bare);
    EXPECT_FALSE(visibleLabels(withStorage.at(0)).contains(localized(u"deviceDetails.activation")));
    for (const DetailRow &row : withStorage.at(0).rows) {
        if (row.label == localized(u"deviceDetails.capacity")) {
            // 127999999999 bytes are 127.99 GB, cut down to whole gigabytes and not rounded up to
            // 128.
            EXPECT_EQ(row.value, QStringLiteral("127 GB"));
        }
    }

    // Hidden rows are measured too, so the column does not move.
    const double width = labelColumnWidth(sections);
    // The two lists differ in which rows are visible but have the same labels, so the widths must
    // be equal.
    EXPECT_EQ(labelColumnWidth(withStorage), width);
    EXPECT_LE(width, 180);
    // With no labels to measure the width is 1 and not 0.
    EXPECT_EQ(labelColumnWidth({}), 1);
}

TEST(DeviceDetails, PlainTextCarriesExactlyTheVisibleRows)
{
    ConnectedDevice device = barePhone();
    device.info.serialNumber = QStringLiteral("F2LXK0QJHG7F");
    const QList<DetailSection> sections = detailSections({ device, {}, {}, QList<StoredBackup> {} });
    const QString model = detailsModelName(device.info);
    // The heading joins the model and the device name, and a blank line comes before each section
    // title. The section at index 1 has no visible rows for this phone, so it leaves neither a
    // title nor a blank line behind.
    const QString expected = QStringList {
        model + QStringLiteral(" · Office"),
        QString(),
        localized(u"deviceDetails.section.identity"),
        localized(u"deviceDetails.deviceName") + QStringLiteral(": Office"),
        localized(u"deviceDetails.deviceModel") + QStringLiteral(": ") + model,
        localized(u"deviceDetails.productType") + QStringLiteral(": iPhone15,2"),
        QString(),
        localized(u"deviceDetails.section.backup"),
        localized(u"deviceDetails.macBackup") + QStringLiteral(": ") + localized(u"deviceDetails.none"),
        QString(),
        localized(u"deviceDetails.section.network"),
        localized(u"deviceDetails.connection") + QStringLiteral(": ") + localized(u"deviceDetails.connection.usb"),
        QString(),
        localized(u"deviceDetails.section.hardware"),
        localized(u"deviceDetails.processor") + QStringLiteral(": ") + chipName(device.info).value_or(QString()),
        QString(),
        localized(u"deviceDetails.section.rawIdentifiers"),
        localized(u"deviceDetails.serialNumber") + QStringLiteral(": F2LXK0QJHG7F"),
        QStringLiteral("UDID: ") + phoneUdid,
    }.join(QLatin1Char('\n'));
    // Compared as std::string, because GoogleTest then prints a readable difference line by line
    // when the texts do not match.
    EXPECT_EQ(detailsPlainText(device.info, sections).toStdString(), expected.toStdString());
    EXPECT_FALSE(detailsPlainText(device.info, sections).contains(QStringLiteral(": --")));
    EXPECT_EQ(detailsImageFileName(device.info),
        localized(u"deviceDetails.imageFileName", QStringLiteral("Office")) + QStringLiteral(".png"));
}

TEST(DeviceDetails, ImageIsWrittenWholeOrNotAtAll)
{
    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    const QImage image = renderDetailsImage(device.info, detailSections({ device, {}, {}, {} }));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1520);
    const QByteArray png = detailsPng(image);
    ASSERT_FALSE(png.isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Office details.png"));
    // An empty optional means success; a failure returns the message to show.
    EXPECT_EQ(writeDetailsImage(png, path), std::nullopt);
    QImageReader reader(path);
    EXPECT_EQ(reader.size().width(), 1520);

    // An unwritable place is reported, and an existing file there stays whole.
    const QString missingFolder = dir.filePath(QStringLiteral("gone/Office details.png"));
    // The folder "gone" does not exist, and the writer must report that and not create it. The
    // message names the file, so the user can tell which save failed.
    const std::optional<QString> error = writeDetailsImage(png, missingFolder);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->contains(QStringLiteral("Office details.png")));
    EXPECT_FALSE(QFile::exists(missingFolder));

    // Without write permission on the folder no file can be created or renamed in it, while the
    // image already there keeps its own permissions. Other bytes are written, so any change to
    // that image would show.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const std::optional<QString> readOnly = writeDetailsImage(QByteArray("other"), path);
    // Restored before the checks, since a failing ASSERT returns at once and QTemporaryDir could
    // not then remove the files from the folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (readOnly) { // root may write anyway; then the file holds the new bytes whole
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), png);
    }
}
