// SPDX-License-Identifier: GPL-3.0-or-later
#include "Dashboard/DashboardModel.h"
#include "Dashboard/PhoneLanguage.h"
#include "Dashboard/StorageSheet.h"
#include "DashboardTestData.h"
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/DesignTokens.h"
#include "DesignSystem/MenuCard.h"
#include "FakeFileChooser.h"
#include "Platform/Text/Localized.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

using namespace Qivo;

namespace {

// Runs scheduled actions when the test advances its clock.
struct ManualClock
{
    // In milliseconds. Only advance() moves it, so no test waits for real time.
    qint64 now = 0;
    // Ordered by due time; actions due at the same moment keep the order in which they were
    // scheduled.
    std::multimap<qint64, std::function<void()>> pending;

    // The returned function holds a pointer to this clock, so the clock must outlive the model
    // that uses it. The tests declare it first for that reason.
    DashboardModel::Schedule schedule()
    {
        return [this](int milliseconds, std::function<void()> action) {
            pending.emplace(now + milliseconds, std::move(action));
        };
    }
    void advance(qint64 milliseconds)
    {
        // The clock jumps to the end before anything runs. After advance(1000) from 0, an action
        // due at 450 that schedules another in 100 ms makes it due at 1100, not 550.
        now += milliseconds;
        while (!pending.empty() && pending.begin()->first <= now) {
            // The action is taken out and its entry erased before the call, because it may add
            // entries itself and begin() could then name another one.
            auto action = std::move(pending.begin()->second);
            pending.erase(pending.begin());
            action();
        }
    }
};

// Reduces a section to its row ids, so that one comparison checks both which rows are there and
// their order.
QStringList rowIds(const ReclaimableSection &section)
{
    QStringList ids;
    for (const ReclaimableRow &row : section.rows)
        ids.append(row.id);
    return ids;
}

} // namespace

TEST(StorageSheet, ReclaimableRowsFollowTheirState)
{
    // Everything has been read: 5 GB of duplicates, 0.8 GB of screenshots and a log count of zero.
    // Fields left out keep their defaults.
    ReclaimableInputs ready;
    ready.catalogComplete = true;
    ready.hasScannedDuplicates = true;
    ready.duplicateCount = 3;
    ready.duplicateBytes = 5000000000;
    ready.screenshotCount = 9;
    ready.screenshotBytes = 800000000;
    ready.logs = LogsState::Measured;
    ready.logFileCount = 0;
    const ReclaimableSection section = reclaimableSection(ready);
    EXPECT_EQ(rowIds(section),
        (QStringList { QStringLiteral("duplicates"), QStringLiteral("screenshots") })); // empty lists drop
    // The scale is the largest row's size, while the total is the sum: 5,000,000,000 + 800,000,000
    // = 5,800,000,000, shown in decimal units as 5.8 GB.
    EXPECT_DOUBLE_EQ(section.scale, 5000000000);
    EXPECT_EQ(section.totalBytes, 5800000000);
    EXPECT_EQ(section.headerDetail, QStringLiteral("5.8 GB"));

    // Nothing is complete yet, so all four rows stay and each checked one carries a text instead
    // of a size.
    ReclaimableInputs reading;
    reading.albumsLoading = true;
    reading.duplicatesRunning = true;
    reading.duplicateScanned = 30;
    reading.duplicateTotal = 120;
    const QList<ReclaimableRow> rows = reclaimableSection(reading).rows;
    ASSERT_EQ(rows.size(), 4);
    // std::get throws if the state holds something other than text, so this line checks the kind
    // of state as well as its words.
    EXPECT_EQ(std::get<QString>(rows.at(0).state), localized(u"clean.duplicates.scanning", 30, 120));
    EXPECT_EQ(std::get<QString>(rows.at(1).state), localized(u"clean.reading"));
    // An unread count is absent, which keeps it apart from a count of zero.
    EXPECT_EQ(rows.at(1).count, std::nullopt);
    EXPECT_EQ(std::get<QString>(rows.at(3).state), localized(u"clean.reading"));
    // With no total known there is no "30 of 120" to show, so the row falls back to the plain
    // reading text.
    reading.duplicateTotal = 0;
    EXPECT_EQ(std::get<QString>(reclaimableSection(reading).rows.at(0).state), localized(u"clean.reading"));
    // Unknown sizes give no total at all; a 0 would claim that nothing can be freed.
    EXPECT_EQ(reclaimableSection(reading).totalBytes, std::nullopt);

    // Starts from the ready inputs, so duplicates and screenshots still have bytes. They must go
    // because of the wireless link alone, leaving the logs' 23 MB as the whole total.
    ReclaimableInputs wireless = ready;
    wireless.isWireless = true;
    wireless.logFileCount = 4;
    wireless.logBytes = 23000000;
    const ReclaimableSection cableless = reclaimableSection(wireless);
    EXPECT_EQ(rowIds(cableless), QStringList { QStringLiteral("logs") });
    EXPECT_EQ(
        cableless.headerDetail, byteText(23000000) + QStringLiteral(" · ") + localized(u"storage.photosNeedCable"));

    // Logs that cannot be read keep their row to say so, although there is nothing to reclaim and
    // the header stays empty.
    ReclaimableInputs nothing;
    nothing.catalogComplete = true;
    nothing.hasScannedDuplicates = true;
    nothing.logs = LogsState::Unavailable;
    const ReclaimableSection unavailable = reclaimableSection(nothing);
    EXPECT_EQ(rowIds(unavailable), QStringList { QStringLiteral("logs") });
    EXPECT_EQ(std::get<QString>(unavailable.rows.at(0).state), localized(u"clean.logs.unavailable"));
    EXPECT_TRUE(unavailable.headerDetail.isEmpty());
    // The same inputs with the logs measured: zero files is now a known answer, and the last row
    // goes too.
    nothing.logs = LogsState::Measured;
    EXPECT_TRUE(reclaimableSection(nothing).rows.isEmpty());
}

TEST(StorageSheet, SummaryAndApps)
{
    // The last two figures are unknown and no apps snapshot is passed, so the legend has no entry
    // for photos and the apps' size cannot be told.
    const StorageInfo noPhotos { 256000000000, 100000000000, std::nullopt, std::nullopt };
    const StorageSheetSummary summary = storageSheetSummary(noPhotos, std::nullopt);
    QStringList titles;
    for (const LegendEntry &entry : summary.legend)
        titles.append(entry.title);
    EXPECT_EQ(titles,
        (QStringList { localized(u"dashboard.storage.apps"), localized(u"dashboard.storage.rest"),
            localized(u"dashboard.storage.system"), localized(u"dashboard.storage.free") }));
    // An unknown size shows dashes; a known zero, as for the system below, shows as a size.
    EXPECT_EQ(summary.legend.at(0).value, QStringLiteral("--"));
    EXPECT_EQ(summary.legend.at(1).tint, Qivo::DesignSystem::DesignTokens::storageRest());
    EXPECT_EQ(summary.legend.at(2).value, byteText(0)); // shown even at 0
    EXPECT_EQ(summary.segments.at(2).id, QStringLiteral("other"));

    const QString udid = QStringLiteral("p");
    // The two flags are told apart by the cases further down: the first says that sizes were read,
    // the second that loading failed.
    AppsSnapshot apps { udid, {}, true, false };
    // Sizes run from 1 GB for app0 to 9 GB for app8, in rising order, so the test sees both the
    // sorting and the limit of eight rows.
    for (int i = 0; i < 9; ++i)
        apps.apps.append({ QStringLiteral("app%1").arg(i), QStringLiteral("App %1").arg(i), qint64(i + 1) * 1000000000,
            std::nullopt });
    const StorageSheetApps listed = storageSheetApps(noPhotos, apps, udid);
    ASSERT_EQ(listed.rows.size(), 8);
    // Largest first: app8 leads with 9 GB, and app0 with 1 GB is the one left out.
    EXPECT_EQ(listed.rows.first().id, QStringLiteral("app8"));
    // 1 + 2 + ... + 9 = 45 GB, so app0 still counts although it has no row.
    EXPECT_EQ(listed.headerDetail, byteText(45000000000)); // the breakdown's apps, not the eight rows

    struct Case
    {
        const char *name;
        AppsSnapshot apps;
        QString status;
    };
    const Case cases[] = {
        { "failed", { udid, {}, false, true }, localized(u"apps.loadFailed") },
        { "not read", { udid, {}, false, false }, localized(u"dashboard.appsReading") },
        { "listed, not sized", { udid, { { QStringLiteral("a"), QStringLiteral("A"), 1, 1 } }, false, false },
            localized(u"apps.sizesReading") },
    };
    // No rows appear until sizes are read, even in the last case, where one app is already listed.
    // The status text says which of the three states holds.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const StorageSheetApps section = storageSheetApps(noPhotos, c.apps, udid);
        EXPECT_TRUE(section.rows.isEmpty());
        EXPECT_EQ(section.status, c.status);
    }
}

TEST(PhoneLanguage, SameLanguageAndScriptOrTheInterfaceLanguage)
{
    // Chinese comes only with a script, so a match on the language alone could pick the wrong one.
    const QStringList shipped { QStringLiteral("Base"), QStringLiteral("de"), QStringLiteral("en"),
        QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant") };
    // French is not among the shipped languages, so "fr" in a result can only come from the
    // fallback, which is passed on as it is.
    const QStringList interface {
        QStringLiteral("fr")
    };
    struct Case
    {
        const char *name;
        std::optional<QString> phone;
        QStringList preferred;
        PhoneLanguage expected;
    };
    // In each expected pair the first value keeps the phone's full tag and the second names the
    // shipped table. "zh-Hant-TW" loses its region to find "zh-Hant". When nothing matches, both
    // become the interface language, or "en" without one.
    const Case cases[] = {
        { "no language", std::nullopt, interface, { QStringLiteral("fr"), QStringLiteral("fr") } },
        { "German with region", QStringLiteral("de-AT"), interface, { QStringLiteral("de-AT"), QStringLiteral("de") } },
        { "traditional Chinese", QStringLiteral("zh-Hant-TW"), interface,
            { QStringLiteral("zh-Hant-TW"), QStringLiteral("zh-Hant") } },
        { "simplified Chinese", QStringLiteral("zh-Hans"), interface,
            { QStringLiteral("zh-Hans"), QStringLiteral("zh-Hans") } },
        { "not shipped", QStringLiteral("ja"), interface, { QStringLiteral("fr"), QStringLiteral("fr") } },
        { "no interface languages", std::nullopt, {}, { QStringLiteral("en"), QStringLiteral("en") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(phoneLanguage(c.phone, shipped, c.preferred), c.expected);
    }
    // Only the other script is shipped: never the wrong table.
    EXPECT_EQ(phoneLanguage(QStringLiteral("zh-Hant"), { QStringLiteral("en"), QStringLiteral("zh-Hans") }, interface),
        (PhoneLanguage { QStringLiteral("fr"), QStringLiteral("fr") }));
}

TEST(PhoneLanguage, ClockFollowsThePhonesSettings)
{
    DeviceInfo info;
    info.timeZone = QStringLiteral("Asia/Tokyo");
    // Tokyo is nine hours ahead of UTC: 05:07 + 9 h = 14:07.
    const QDateTime moment(QDate(2026, 3, 14), QTime(5, 7), QTimeZone::utc()); // 14:07 in Tokyo
    EXPECT_EQ(formatPhoneTime(moment, info), QStringLiteral("14:07"));
    info.profile.uses24HourClock = false;
    // The 12-hour form carries no AM or PM: 14 - 12 = 2.
    EXPECT_EQ(formatPhoneTime(moment, info), QStringLiteral("2:07"));
    info.profile.uses24HourClock = true;
    // An unknown zone falls back to the computer's own, so the expected hour is worked out from
    // that zone. It has no leading zero: on a machine set to UTC the text is "5:07".
    info.timeZone = QStringLiteral("Not/AZone");
    const QDateTime local = moment.toTimeZone(QTimeZone::systemTimeZone());
    EXPECT_EQ(formatPhoneTime(moment, info), QStringLiteral("%1:07").arg(local.time().hour()));
    info.profile.uses24HourClock = false;
    // Hour 0 must read as 12 on a 12-hour clock, not as 0:30.
    const QDateTime midnight(QDate(2026, 3, 14), QTime(0, 30), QTimeZone::utc());
    info.timeZone = QStringLiteral("UTC");
    EXPECT_EQ(formatPhoneTime(midnight, info), QStringLiteral("12:30"));

    // The zone is UTC by now, so the moment is still 14 March 2026, a Saturday. Day, month and
    // their order follow the phone's language.
    info.profile.language = QStringLiteral("de");
    EXPECT_EQ(formatPhoneDate(moment, info), QStringLiteral("Samstag, 14. März"));
    // The text comes from the phone's language table, here German, whatever language the interface
    // uses.
    EXPECT_EQ(
        phoneText(textKey(u"home.search"), info), StringCatalog::shared().lookup(QStringLiteral("de"), u"home.search"));
}

TEST(DashboardModel, OfflineViewRevealsAfterASlowStart)
{
    ManualClock clock;
    DashboardModel::Environment env;
    env.schedule = clock.schedule();
    DashboardModel model(std::move(env));
    EXPECT_TRUE(model.offlineRevealed()); // nothing connecting: visible at once

    const PhoneSummary first { QStringLiteral("a"), QStringLiteral("A"), std::nullopt, false };
    const PhoneSummary second { QStringLiteral("b"), QStringLiteral("B"), std::nullopt, false };
    model.setConnectingPhone(first);
    EXPECT_FALSE(model.offlineRevealed());
    // One millisecond short of the 450 ms wait.
    clock.advance(449);
    EXPECT_FALSE(model.offlineRevealed());
    // Set at 449, so the new wait ends at 449 + 450 = 899.
    model.setConnectingPhone(second); // another phone restarts the wait
    // Now 549: the first phone's action, due at 450, has run in this step and must not reveal the
    // view for the second.
    clock.advance(100);
    EXPECT_FALSE(model.offlineRevealed());
    // 549 + 350 = 899, the exact end of the second wait.
    clock.advance(350);
    EXPECT_TRUE(model.offlineRevealed());

    // A new attempt hides the view at once, and giving it up shows it at once, without waiting for
    // the clock.
    model.setConnectingPhone(first);
    EXPECT_FALSE(model.offlineRevealed());
    model.setConnectingPhone(std::nullopt);
    EXPECT_TRUE(model.offlineRevealed());
    clock.advance(1000); // the stale wait reveals nothing new and hides nothing
    EXPECT_TRUE(model.offlineRevealed());
}

TEST(DashboardModel, CopyConfirmationEndsAfterTheFirstCopy)
{
    ManualClock clock;
    QStringList copies;
    DashboardModel::Environment env;
    env.schedule = clock.schedule();
    // Writes into a local list, which is declared before the model and so outlives it.
    env.copyText = [&](const QString &text) { copies.append(text); };
    DashboardModel model(std::move(env));
    model.setDeviceState(DeviceStates::Connected { QivoTest::phone(QStringLiteral("iPhone15,2")) });

    model.copyDetails();
    EXPECT_TRUE(model.detailsCopied());
    // The first copy was made at 0 and its confirmation is due to end at 1600. The second copy, at
    // 1000, must not move that to 2600.
    clock.advance(1000);
    model.copyDetails();
    clock.advance(600);
    EXPECT_FALSE(model.detailsCopied()); // 1.6 s after the first copy
    // The second copy still reached the clipboard function, although the confirmation was already
    // showing.
    ASSERT_EQ(copies.size(), 2);
    EXPECT_TRUE(copies.first().startsWith(model.details().subtitle));
}

TEST(DashboardModel, TheDetailsImageIsSavedWhereTheSaveChooserAnswersAndNotWhenCancelled)
{
    QivoTest::FakeFileChooser chooser;
    DashboardModel model;
    QSignalSpy saved(&model, &DashboardModel::detailsImageSaved);
    model.chooseDetailsImageFile();
    EXPECT_TRUE(chooser.requests.isEmpty()) << "no phone: nothing to save";
    model.setDeviceState(DeviceStates::Connected { QivoTest::phone(QStringLiteral("iPhone15,2")) });

    model.chooseDetailsImageFile();
    ASSERT_EQ(chooser.requests.size(), 1);
    // Refers into the chooser's own list, so it is read in full before the request is answered and
    // another can be added.
    const FileChoiceRequest &request = chooser.requests.last();
    EXPECT_EQ(request.kind, FileChoiceRequest::Kind::SaveFile);
    EXPECT_EQ(request.nameFilters, QStringList { QStringLiteral("PNG (*.png)") });
    EXPECT_EQ(request.proposedName, model.details().imageName);
    EXPECT_TRUE(request.proposedName.endsWith(u".png"));
    // No answer stands for a cancelled chooser: nothing is saved and no signal follows.
    chooser.answer(std::nullopt);
    EXPECT_EQ(saved.count(), 0);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("details.png"));
    // The cancelled request leaves nothing behind, so the model may ask again.
    model.chooseDetailsImageFile();
    chooser.answer(QStringList { file });
    // Must hold before saved[0] is read below, hence an assertion that ends the test.
    ASSERT_EQ(saved.count(), 1);
    EXPECT_EQ(saved[0][0].toString(),
        localized(u"deviceDetails.imageSaved", QStringLiteral("details.png"), QDir::toNativeSeparators(folder.path())))
        << "says where it went";
    EXPECT_FALSE(saved[0][1].toBool());
    // Loading the file proves that a readable image was written, which the signal alone does not.
    EXPECT_FALSE(QImage(file).isNull());
}

TEST(DashboardModel, SwitchingWaitsForTheApplicationAndPanelHeightIgnoresJitter)
{
    QStringList switched;
    DashboardModel::Environment env;
    env.switchToPhone = [&](const QString &udid) { switched.append(udid); };
    DashboardModel model(std::move(env));
    // A choice made while busy is dropped, not queued. Had it been kept, "a" would show up twice
    // in `switched` once the application is free again.
    model.setBusy(true);
    model.selectPhone(QStringLiteral("a"));
    EXPECT_TRUE(switched.isEmpty());
    model.setBusy(false);
    model.selectPhone(QStringLiteral("a"));
    EXPECT_EQ(switched, QStringList { QStringLiteral("a") });

    QSignalSpy moved(&model, &DashboardModel::panelHeightChanged);
    model.reportPanelHeight(400);
    // 0.4 away from the last height: no second signal, and the stored value stays at 400, so small
    // layout changes cannot set off a loop.
    model.reportPanelHeight(400.4);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_DOUBLE_EQ(model.panelHeight(), 400);

    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone15,2"));
    model.setDeviceState(DeviceStates::Connected { device });
    // The reported panel height is an upper bound. At 1000 the phone takes the full 400; at 450 it
    // gets 362, which is 88 less than the argument and under that bound.
    EXPECT_DOUBLE_EQ(model.mockupSize(1000).height(), 400);
    EXPECT_DOUBLE_EQ(model.mockupSize(450).height(), 362);

    // Busy: every phone but the checked one is disabled and a note follows.
    model.setPhones({ { device.info.udid, device.info.name, device.info.productType, false },
        { QStringLiteral("b"), QStringLiteral("Other"), std::nullopt, false } });
    model.setBusy(true);
    const QVariantList menu = model.switcherMenu();
    // Two phones and the note. The entries are read by index next, so the size must be right
    // first.
    ASSERT_EQ(menu.size(), 3);
    EXPECT_FALSE(menu.at(0).toMap().value(QStringLiteral("disabled")).toBool());
    EXPECT_TRUE(menu.at(1).toMap().value(QStringLiteral("disabled")).toBool());
    EXPECT_EQ(menu.at(2).toMap().value(QStringLiteral("note")).toString(), localized(u"device.switch.busy"));
}

TEST(DashboardModel, HeaderAndCableDialog)
{
    // Declared before the model, which is given a pointer to it, so it is destroyed after the
    // model.
    Qivo::DesignSystem::MenuCardPresenter presenter;
    presenter.reduceMotion = [] { return true; };
    DashboardModel model;
    model.setPresenter(&presenter);
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    // One byte short of 128 GB: the capacity is cut to whole gigabytes, not rounded up.
    device.storage->totalBytes = 127999999999;
    model.setDeviceState(DeviceStates::Connected { device });
    // The release names this phone's product type.
    model.setReleases({ { QStringLiteral("17.5.1"), { QStringLiteral("iPhone16,1") } } });

    DeviceHeaderValues header = model.header();
    EXPECT_EQ(header.capacity, QStringLiteral("127 GB"));
    EXPECT_EQ(header.updateNotice, localized(u"dashboard.updateAvailable"));
    EXPECT_EQ(header.connection, localized(u"deviceDetails.connection.usb"));
    // USB alone is not enough for a button; the cable's facts have to be known too.
    EXPECT_FALSE(header.connectionOpensCable);

    // Without cable facts the row is no button: nothing opens.
    model.openCableDialog(QRectF(10, 10, 80, 30));
    EXPECT_FALSE(presenter.hasDialog());

    CableLink link;
    // With the speed known, the row names the standard in place of plain USB and can be opened.
    link.speed = CableLink::Speed::High;
    model.setCableLink(link);
    header = model.header();
    EXPECT_EQ(header.connection, QStringLiteral("USB 2.0"));
    EXPECT_TRUE(header.connectionOpensCable);

    model.openCableDialog(QRectF());
    ASSERT_TRUE(presenter.hasDialog());
    const Qivo::DesignSystem::ActionInterceptRequest *dialog = presenter.dialog();
    EXPECT_EQ(dialog->title, localized(u"cable.title"));
    EXPECT_EQ(dialog->message, localized(u"cable.upgrade", QStringLiteral("10 Gb/s")));
    // The dialog only informs, so it has a closing button and no main action.
    EXPECT_FALSE(dialog->primaryTitle.has_value());
    EXPECT_EQ(dialog->secondaryTitle, localized(u"common.close"));
    EXPECT_FALSE(presenter.dialogAnchored()); // laid out before: centred

    // A phone on Wi-Fi keeps the plain row even with cable facts from before.
    device.isWireless = true;
    model.setDeviceState(DeviceStates::Connected { device });
    EXPECT_EQ(model.header().connection, localized(u"deviceDetails.connection.wifi"));
    // The dialog opened earlier is still there. It has to go first, or hasDialog() would stay true
    // whatever the next call does.
    presenter.cancelDialog();
    model.openCableDialog(QRectF(10, 10, 80, 30));
    EXPECT_FALSE(presenter.hasDialog());
}

TEST(DashboardModel, EachPanelAnnouncesOnlyItsOwnChanges)
{
    DashboardModel model;
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone15,2"));
    // The phone is connected before the spies exist, so its arrival is not counted in the first
    // step.
    model.setDeviceState(DeviceStates::Connected { device });

    struct Watched
    {
        const char *name;
        // All the watched signals take no arguments, so one member pointer type fits the whole
        // table.
        void (DashboardModel::*signal)();
    };
    const Watched watched[] = {
        { "device", &DashboardModel::deviceChanged },
        { "battery", &DashboardModel::batteryChanged },
        { "header", &DashboardModel::headerChanged },
        { "batteryTile", &DashboardModel::batteryTileChanged },
        { "storagePanel", &DashboardModel::storagePanelChanged },
        { "appsPanel", &DashboardModel::appsPanelChanged },
        { "storageSheet", &DashboardModel::storageSheetChanged },
        { "details", &DashboardModel::detailsChanged },
        { "offline", &DashboardModel::offlineChanged },
        { "maintenance", &DashboardModel::maintenanceSummaryChanged },
    };
    // A QSignalSpy can be neither copied nor moved, so the vector holds pointers. They follow the
    // order of `watched`, which lets one index serve both.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const Watched &w : watched)
        spies.push_back(std::make_unique<QSignalSpy>(&model, w.signal));
    // Names the signals seen since the last call and clears the counts, so each step is judged by
    // itself. A signal sent twice in one step is named once.
    const auto announced = [&] {
        QStringList names;
        for (size_t i = 0; i < spies.size(); ++i) {
            if (spies[i]->count() > 0)
                names.append(QString::fromLatin1(watched[i].name));
            spies[i]->clear();
        }
        return names;
    };

    struct Step
    {
        const char *name;
        std::function<void()> change;
        QStringList expected;
    };
    // The steps build on each other: they share `device` by reference, so the rename still carries
    // the battery value of 40. The phone leaves last, since the other steps need it connected.
    const QList<Step> steps {
        { "the same state again", [&] { model.setDeviceState(DeviceStates::Connected { device }); }, {} },
        { "a battery read",
            [&] {
                // Only the charge differs, so the views that show the battery speak up, the
                // details among them, while the header and storage stay quiet.
                device.battery->currentCapacity = 40;
                model.setDeviceState(DeviceStates::Connected { device });
            },
            { QStringLiteral("battery"), QStringLiteral("batteryTile"), QStringLiteral("details") } },
        { "cable facts", [&] { model.setCableLink(CableLink {}); }, { QStringLiteral("header") } },
        { "a ledger line", [&] { model.setMaintenanceSummary(QStringLiteral("1 backup")); },
            { QStringLiteral("maintenance") } },
        { "a rename",
            [&] {
                // The name reaches the header, the storage sheet and the details, but not the
                // battery or the panels.
                device.info.name = QStringLiteral("Kitchen");
                model.setDeviceState(DeviceStates::Connected { device });
            },
            { QStringLiteral("device"), QStringLiteral("header"), QStringLiteral("storageSheet"),
                QStringLiteral("details") } },
        { "the phone leaves", [&] { model.setDeviceState(DeviceStates::Disconnected {}); },
            { QStringLiteral("device"), QStringLiteral("battery"), QStringLiteral("header"),
                QStringLiteral("batteryTile"), QStringLiteral("storagePanel"), QStringLiteral("storageSheet"),
                QStringLiteral("details") } },
    };
    // Empties the spies once before the first step.
    announced();
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        QStringList expected = step.expected;
        QStringList got = announced();
        // Both lists are sorted because `watched` and the steps name the signals in different
        // orders; only which ones were sent matters.
        expected.sort();
        got.sort();
        EXPECT_EQ(got, expected);
    }
}

TEST(DashboardModel, RowsBeforeTheirModelsAnswerSayTheyAreReading)
{
    const QString reading = localized(u"clean.reading");
    DashboardModel model;
    const ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone15,2"));
    model.setDeviceState(DeviceStates::Connected { device });
    // Neither sized nor failed, which is the state of an app list still being read.
    model.setApps(AppsSnapshot { device.info.udid, {}, false, false });
    // Default inputs: no catalogue, no duplicate scan and no log measurement has finished.
    model.setReclaimable(std::nullopt, ReclaimableInputs {});

    // Dashes, because a 0 would claim that the phone has no apps.
    EXPECT_EQ(model.appsPanel().count, QStringLiteral("--"));
    EXPECT_EQ(model.appsPanel().status, localized(u"dashboard.appsReading"));
    EXPECT_TRUE(model.appsPanel().rows.isEmpty());
    EXPECT_FALSE(model.storagePanel().showsCleanLink) << "nothing measured, nothing to clean";
    EXPECT_EQ(model.storagePanel().legend.first().value, QStringLiteral("--")) << "the apps are not sized";

    const StorageSheetValues sheet = model.storageSheet();
    EXPECT_TRUE(sheet.appRows.isEmpty());
    EXPECT_EQ(sheet.appsStatus, localized(u"dashboard.appsReading"));
    // Needed before the loop, which would pass without checking anything if the list were empty.
    ASSERT_EQ(sheet.reclaimableRows.size(), 4);
    for (const SheetRow &row : sheet.reclaimableRows) {
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(row.note, reading);
        // An unread count is left blank instead of shown as 0.
        EXPECT_TRUE(row.count.isEmpty());
    }

    // The phone's own facts keep coming from the phone.
    EXPECT_TRUE(sheet.hasFacts);
    // Panel and sheet must agree on the free space, which is known although apps and photos are
    // still being read.
    EXPECT_EQ(sheet.freeText, model.storagePanel().freeText);
    // On Wi-Fi the photo rows go; the logs row is still read.
    ConnectedDevice wireless = device;
    // Only the device state changes; setReclaimable() is not called again. The model must
    // therefore take the missing cable from the phone itself.
    wireless.isWireless = true;
    model.setDeviceState(DeviceStates::Connected { wireless });
    // Four rows shrink to one. This stops the test before first() could be called on an empty
    // list.
    ASSERT_EQ(model.storageSheet().reclaimableRows.size(), 1);
    EXPECT_EQ(model.storageSheet().reclaimableRows.first().note, reading);
}
