// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppManager.h"
#include "Apps/Model/AppsViewModel.h"
#include "HeldRunner.h"
#include "LongNames.h"
#include "PhoneTest.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Workers/Workers.h"
#include "VirtualPhone/Installation.h"

#include <QCoreApplication>

#include <algorithm>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Runs the app operations and the view model on top of them against a virtual phone, so requests,
// answers and failures pass through the real code. The fixtures prepare the phone's profile before
// it starts; tests then inject faults such as a refused service, a stalled one or a detached
// phone. Results are checked on both sides, in what the caller gets and in which commands the
// phone received. Model tests pump the event loop until the work is done, and wait for the worker
// pools before the fixture goes away.
class AppsPhoneTest : public QivoTest::PhoneTest
{
public:
    // The profile goes to the base constructor, before this class has any members. That is why the
    // function that changes it is static.
    AppsPhoneTest()
        : PhoneTest(withheldIcon(VirtualPhone::withStoreApps(VirtualPhone::defaultProfile())))
    {
    }

    // The store app without a picture of its own, whose icon the phone
    // answers without data (a real one sends its placeholder): the listing
    // must leave a missing icon out.
    static VirtualPhone::Profile withheldIcon(VirtualPhone::Profile profile)
    {
        profile.iconsWithheld = { QStringLiteral("com.example.store.app11") };
        return profile;
    }

    // A failed listing is recorded as a test failure and gives an empty list, so the test goes on
    // instead of ending in an exception from std::get.
    QList<InstalledApp> list()
    {
        AppManager::AppsResult result = AppManager::fetchInstalledApps(udid());
        EXPECT_TRUE(std::holds_alternative<QList<InstalledApp>>(result));
        return std::holds_alternative<QList<InstalledApp>>(result) ? std::get<QList<InstalledApp>>(result)
                                                                   : QList<InstalledApp> {};
    }

    // The pointer leads into the given list, so keep that list alive and unchanged while using it.
    // The number is padded to two digits, so 2 finds app02; an app not in the list gives null.
    static const InstalledApp *find(const QList<InstalledApp> &apps, int number)
    {
        const QString id = QStringLiteral("com.example.store.app%1").arg(number, 2, 10, QLatin1Char('0'));
        for (const InstalledApp &a : apps) {
            if (a.id == id)
                return &a;
        }
        return nullptr;
    }

    // A model on the real operations and workers, for this phone.
    std::unique_ptr<AppsViewModel> model()
    {
        auto m = std::make_unique<AppsViewModel>(
            AppsViewModel::Operations::standard(), AppSortKey::Name, true, *settings, AppsViewModel::standardRunner());
        // Cleanup reports are added up in the fixture instead of being recorded elsewhere. The
        // callback and the settings belong to the fixture, so a model must not outlive it; as a
        // local of the test it does not.
        m->recordCleanup = [this](qint64 bytes, qint64, const QString &) { freed += bytes; };
        return m;
    }

    // Pumps events until the condition holds, then drains what is left. It sets no time limit, so
    // the condition must be one that comes true.
    template <typename Done> static void waitUntil(Done done)
    {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QivoTest::HeldRunner::drain();
    }

    // Kept in memory, so tests share no settings with each other or with the user.
    std::unique_ptr<Settings> settings = Settings::inMemory();
    // The sum over all removals in a test, as the model reports them.
    qint64 freed = 0;
};

} // namespace

TEST_F(AppsPhoneTest, TheListCarriesNamesStoreFactsAndDatesAndNoSizes)
{
    const QList<InstalledApp> apps = list();
    // The phone lists its system apps too when asked for them; the page asks
    // for the user's apps only.
    ASSERT_GT(phone().profile().apps.size(), 30);
    // The exact count is asserted first, since the lookups below are dereferenced without a null
    // check.
    ASSERT_EQ(apps.size(), 30);
    EXPECT_TRUE(std::none_of(apps.cbegin(), apps.cend(),
        [](const InstalledApp &app) { return app.id.startsWith(QLatin1String("com.apple.")); }));
    const InstalledApp &first = apps.first();
    EXPECT_EQ(first.id, QStringLiteral("com.example.store.app01"));
    EXPECT_EQ(first.name, QStringLiteral("Atlas"));
    EXPECT_EQ(first.developer, QStringLiteral("Studio Atlas"));
    EXPECT_EQ(first.category, QStringLiteral("Business"));
    EXPECT_EQ(first.genreID, 6000);
    EXPECT_EQ(first.storefront, QStringLiteral("US"));
    EXPECT_EQ(first.account, QStringLiteral("owner@example.com"));
    EXPECT_EQ(first.firstDownloadedAt, QDateTime(QDate(2025, 1, 1), QTime(8, 15), Qt::UTC));
    EXPECT_EQ(first.updatedAt, QDateTime(QDate(2025, 1, 1).addDays(100), QTime(8, 15), Qt::UTC));
    EXPECT_TRUE(first.isFromAppStore);
    EXPECT_TRUE(first.isStale()) << "built with 17.5";
    EXPECT_FALSE(first.appBytes.has_value()) << "the listing does not ask for sizes";
    EXPECT_FALSE(first.iconData.has_value());

    EXPECT_EQ(find(apps, 2)->name, QStringLiteral("Bcn")) << "the home screen's name wins";
    EXPECT_FALSE(find(apps, 2)->isStale()) << "built with 18.0";
    // An app whose store data cannot be read stays in the list, but counts as not from the store
    // and has no developer.
    const InstalledApp *malformed = find(apps, 7);
    EXPECT_FALSE(malformed->isFromAppStore);
    EXPECT_FALSE(malformed->developer.has_value());
    // Here only the date has the wrong type. It is dropped alone, and the app still counts as a
    // store app.
    const InstalledApp *numericDate = find(apps, 8);
    EXPECT_TRUE(numericDate->isFromAppStore);
    EXPECT_FALSE(numericDate->firstDownloadedAt.has_value());
    EXPECT_FALSE(find(apps, 9)->isFromAppStore);
    // The update dates rise by one day per app: app01 is at day 100, so app25 is at 100 + 24 =
    // 124.
    EXPECT_EQ(find(apps, 25)->updatedAt, QDateTime(QDate(2025, 1, 1).addDays(124), QTime(8, 15), Qt::UTC))
        << "apps inside folders are dated too";

    // Looks at the first request the installation service received, to make sure the phone itself
    // is asked for user apps and for the listed attributes, rather than the answer being filtered
    // afterwards.
    const QVariantMap options = phone()
                                    .received(QLatin1String(VirtualPhone::Services::installation))
                                    .first()
                                    .message.toMap()
                                    .value(QStringLiteral("ClientOptions"))
                                    .toMap();
    EXPECT_EQ(options.value(QStringLiteral("ApplicationType")), QStringLiteral("User"));
    EXPECT_EQ(options.value(QStringLiteral("ReturnAttributes")).toStringList(), AppManager::listingAttributes());
    EXPECT_EQ(lockdownLabels(), QStringList { QStringLiteral("qivo") });
}

namespace {

AppManagerError listingError(const AppManager::AppsResult &result)
{
    // A listing that unexpectedly succeeded holds no failure, so std::get throws and the test
    // fails.
    return std::get<AppManagerFailure>(result).kind;
}

std::optional<AppManagerError> removalError(const AppManager::RemoveResult &result)
{
    // A removal result is empty on success, so no value here means that the app was removed.
    return result ? std::optional(result->kind) : std::nullopt;
}

} // namespace

TEST_F(AppsPhoneTest, ListingFailuresAreTold)
{
    // The service never starts, which counts as a failed connection. Below, a service that starts
    // but answers with an error gives BrowseFailed instead.
    phone().refuseService(QLatin1String(VirtualPhone::Services::installation));
    const AppManager::AppsResult refused = AppManager::fetchInstalledApps(udid());
    EXPECT_EQ(listingError(refused), AppManagerError::ConnectionFailed);
    EXPECT_EQ(
        describe(std::get<AppManagerFailure>(refused).cause.kind), describe(DeviceError::Kind::ServiceUnavailable))
        << "the cause is kept for the page";
    // Faults stay until they are cleared. Without this the refusal would hide the error answer set
    // next.
    phone().clearFaults();
    phone().answerError(QLatin1String(VirtualPhone::Services::installation), QStringLiteral("APIInternalError"));
    EXPECT_EQ(listingError(AppManager::fetchInstalledApps(udid())), AppManagerError::BrowseFailed);
    phone().clearFaults();
    // The home screen service only supplies better names, so its loss must not fail the listing.
    phone().refuseService(QLatin1String(VirtualPhone::Services::springboard));
    EXPECT_EQ(list().size(), 30) << "without the icon state the names come from the bundles";
    const AppManager::AppsResult absent = AppManager::fetchInstalledApps(QStringLiteral("no-such-phone"));
    EXPECT_EQ(listingError(absent), AppManagerError::ConnectionFailed);
    // An unknown phone has the same error kind as a refused service; only the kept cause tells the
    // two apart.
    EXPECT_EQ(describe(std::get<AppManagerFailure>(absent).cause.kind), describe(DeviceError::Kind::NoDevice));
}

TEST_F(AppsPhoneTest, SizesAreAskedForAndOneAppLacksItsDataSize)
{
    const auto sizes = AppManager::fetchAppSizes(udid());
    ASSERT_TRUE(sizes.has_value());
    EXPECT_EQ(sizes->size(), 30);
    // Sizes are a pair of app bytes and data bytes.
    EXPECT_EQ(sizes->value(QStringLiteral("com.example.store.app01")), (AppSizes { 1000000, 250000 }));
    // App 10 has no data size. It must be reported as unknown and not as zero, since the total in
    // the model depends on it.
    EXPECT_EQ(sizes->value(QStringLiteral("com.example.store.app10")), (AppSizes { 10000000, std::nullopt }));
    // With the service stalled and the phone gone, the result must be no value. An empty map would
    // read as a phone without apps.
    phone().stall(QLatin1String(VirtualPhone::Services::installation));
    phone().detach();
    EXPECT_FALSE(AppManager::fetchAppSizes(udid()).has_value());
}

// Asks for twenty icons, one of which the phone answers without data, and records the size of each
// batch handed over.
TEST_F(AppsPhoneTest, IconsComeInBatchesOfEightAndAMissingOneIsLeftOut)
{
    QStringList ids;
    for (int i = 1; i <= 20; ++i)
        ids.append(QStringLiteral("com.example.store.app%1").arg(i, 2, 10, QLatin1Char('0')));
    QList<qsizetype> batches;
    QSet<QString> got;
    AppManager::defaultFetchIcons(udid(), ids, [&](const QHash<QString, QByteArray> &icons) {
        batches.append(icons.size());
        for (auto it = icons.cbegin(); it != icons.cend(); ++it) {
            got.insert(it.key());
            // Each picture has to begin with the PNG signature, so data of another kind is not
            // passed on as an icon.
            EXPECT_TRUE(it.value().startsWith("\x89PNG"));
        }
    });
    // Batches are filled with icons that arrived, not with ids asked for. App 11 is among the
    // second eight ids, yet the second batch still has 8: the 19 icons make 8 + 8 + 3.
    EXPECT_EQ(batches, (QList<qsizetype> { 8, 8, 3 }));
    EXPECT_FALSE(got.contains(QStringLiteral("com.example.store.app11")));
}

// Three outcomes are kept apart: prohibited, allowed and unknown. A missing value is unknown, not
// allowed.
TEST_F(AppsPhoneTest, TheDeletionRestrictionIsReadAsABooleanOnly)
{
    const QString domain = QStringLiteral("com.apple.mobile.restriction");
    const QString key = QStringLiteral("ProhibitAppDelete");
    struct Case
    {
        const char *name;
        std::optional<QVariant> value;
        std::optional<bool> expected;
    };
    // The text "true" would convert to a true QVariant boolean, so its case checks that the type
    // is tested before the value is used.
    for (const Case &c : { Case { "true", QVariant(true), true }, Case { "false", QVariant(false), false },
             Case { "missing", std::nullopt, std::nullopt },
             Case { "a string", QVariant(QStringLiteral("true")), std::nullopt } }) {
        SCOPED_TRACE(c.name);
        // All cases share one phone, so a missing value has to be removed explicitly; otherwise
        // the one from the case before would remain.
        if (c.value)
            phone().setValue(domain, key, *c.value);
        else
            phone().removeValue(domain, key);
        EXPECT_EQ(AppManager::isAppDeletionProhibited(udid()), c.expected);
    }
}

// Goes through the answers in one sequence on one phone, so each step relies on the apps and the
// restriction left by the steps before.
TEST_F(AppsPhoneTest, UninstallAnswersOfThePhone)
{
    const QString id = QStringLiteral("com.example.store.app03");
    // Success is the empty result. The app must then be gone from both the listing and the sizes.
    EXPECT_EQ(AppManager::uninstallApp(udid(), id), std::nullopt);
    EXPECT_EQ(list().size(), 29);
    EXPECT_FALSE(AppManager::fetchAppSizes(udid())->contains(id));
    EXPECT_EQ(removalError(AppManager::uninstallApp(udid(), id)), AppManagerError::UninstallFailed) << "LookupFailed";

    phone().failUninstall(QStringLiteral("com.example.store.app04"), QStringLiteral("APIInternalError"));
    EXPECT_EQ(removalError(AppManager::uninstallApp(udid(), QStringLiteral("com.example.store.app04"))),
        AppManagerError::UninstallFailed);
    // With the restriction on, the phone itself refuses the removal, and the caller sees the same
    // error as for any other refusal.
    phone().setValue(QStringLiteral("com.apple.mobile.restriction"), QStringLiteral("ProhibitAppDelete"), true);
    EXPECT_EQ(removalError(AppManager::uninstallApp(udid(), QStringLiteral("com.example.store.app05"))),
        AppManagerError::UninstallFailed);
    // Still 29: only app03 has gone, and the two refused removals left their apps in place.
    EXPECT_EQ(list().size(), 29);
    // The refusal now comes before any command could be sent, which is reported as a failed
    // connection and not as a failed uninstall.
    phone().refuseService(QLatin1String(VirtualPhone::Services::installation));
    EXPECT_EQ(removalError(AppManager::uninstallApp(udid(), QStringLiteral("com.example.store.app05"))),
        AppManagerError::ConnectionFailed);
    // A connection dropped before the phone said it finished is no success.
    phone().clearFaults();
    // The restriction is a stored value and not a fault, so it is lifted separately. Otherwise the
    // failure below could come from it instead of the cut connection.
    phone().setValue(QStringLiteral("com.apple.mobile.restriction"), QStringLiteral("ProhibitAppDelete"), false);
    phone().failAfterBytes(QLatin1String(VirtualPhone::Services::installation), 200);
    EXPECT_EQ(removalError(AppManager::uninstallApp(udid(), QStringLiteral("com.example.store.app06"))),
        AppManagerError::UninstallFailed);
}

// Uninstalls three apps, of which the second fails, and checks that the batch goes on and that
// only real removals are counted.
TEST_F(AppsPhoneTest, TheModelListsSizesAndUninstallsABatchWithAFailureMidway)
{
    auto apps = model();
    apps->setDevice(udid());
    apps->load();
    waitUntil([&] { return apps->sizesLoaded(); });
    ASSERT_EQ(apps->apps().size(), 30);
    // App n has n million app bytes and n times 250000 data bytes. The numbers 1 to 30 add up to
    // 465, which gives the first two terms; app 10 lacks its data size, so its 2500000 are taken
    // off.
    EXPECT_EQ(apps->totalBytes(), 465000000 + 116250000 - 2500000);

    phone().failUninstall(QStringLiteral("com.example.store.app02"), QStringLiteral("APIInternalError"));
    QList<InstalledApp> batch;
    // Among thirty apps with two-digit numbers, these endings match exactly app01, app02 and
    // app03.
    for (const InstalledApp &a : apps->apps()) {
        if (a.id.endsWith(QLatin1String("01")) || a.id.endsWith(QLatin1String("02"))
            || a.id.endsWith(QLatin1String("03")))
            batch.append(a);
    }
    QFuture<void> done = apps->uninstallSelected(batch, udid(), apps->sessionID());
    waitUntil([&] { return done.isFinished(); });
    EXPECT_EQ(apps->apps().size(), 28);
    EXPECT_EQ(apps->lastError(), std::nullopt) << "the third succeeded after the second failed";
    // App 1 frees 1000000 + 250000 and app 3 three times as much, 5000000 together. The failed app
    // 2 adds nothing.
    EXPECT_EQ(freed, 1250000 + 3750000);
    // Three commands reached the phone, so the failure of the second did not keep the third from
    // being sent.
    EXPECT_EQ(
        phone().commands(QLatin1String(VirtualPhone::Services::installation)).count(QStringLiteral("Uninstall")), 3);
    WorkerPools::shared().waitForAll();
}

// Unplugs the phone while the first removal is under way. The batch must end without sending the
// others or claiming freed space.
TEST_F(AppsPhoneTest, AnUnpluggedPhoneEndsABatch)
{
    auto apps = model();
    apps->setDevice(udid());
    apps->load();
    waitUntil([&] { return apps->sizesLoaded(); });
    // The batch is a list of its own, so it stays usable after the model loses its device.
    const QList<InstalledApp> batch = apps->apps().mid(0, 3);
    phone().stall(QLatin1String(VirtualPhone::Services::installation));
    QFuture<void> done = apps->uninstallSelected(batch, udid(), apps->sessionID());
    // Waits until the phone has the command, so the unplugging falls in the middle of a removal
    // and not before it.
    ASSERT_TRUE(
        phone().waitForRequest(QLatin1String(VirtualPhone::Services::installation), QStringLiteral("Uninstall")));
    phone().detach();
    // The coordinator would report the phone gone; the batch stops at its next step.
    apps->setDevice(std::nullopt);
    waitUntil([&] { return done.isFinished(); });
    EXPECT_EQ(
        phone().commands(QLatin1String(VirtualPhone::Services::installation)).count(QStringLiteral("Uninstall")), 1);
    EXPECT_EQ(apps->activeWrites(), 0);
    // The phone never confirmed the removal, so nothing counts as freed.
    EXPECT_EQ(freed, 0);
    WorkerPools::shared().waitForAll();
}

namespace {

// The name in every icon of the icon state that shows `bundleId`.
void renameIcons(QVariant &node, const QString &bundleId, const QString &name)
{
    // QVariant hands out its containers by value, so each level is copied, changed and written
    // back. Without the write-back, changes made deeper down would be lost.
    if (node.typeId() == QMetaType::QVariantList) {
        QVariantList list = node.toList();
        for (QVariant &item : list)
            renameIcons(item, bundleId, name);
        node = list;
        return;
    }
    if (node.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap map = node.toMap();
    // Other entries with the same id are renamed as well, since the walk does not stop at the
    // first match.
    if (map.value(QStringLiteral("bundleIdentifier")) == bundleId)
        map.insert(QStringLiteral("displayName"), name);
    // A node with icon lists of its own is a folder; going into it reaches apps that are not
    // directly on a page.
    auto lists = map.find(QStringLiteral("iconLists"));
    if (lists != map.end())
        renameIcons(*lists, bundleId, name);
    node = map;
}

// Store apps named past the listing limit in characters of one to four bytes,
// some by the installation proxy alone (their icons gone from the home
// screen), some by the home screen.
class LongAppNamesTest : public QivoTest::PhoneTest
{
public:
    // As in the other fixture, the profile must be ready before the base is constructed, so it is
    // made by a static function.
    LongAppNamesTest()
        : PhoneTest(longNames(VirtualPhone::withStoreApps(VirtualPhone::defaultProfile())))
    {
    }

    static QString idOf(int number)
    {
        return QStringLiteral("com.example.store.app%1").arg(number, 2, 10, QLatin1Char('0'));
    }

    // App n's long name: even ones by the installation proxy, odd ones by
    // the home screen; apps 1 to 18 give every case both ways.
    static const QivoTest::LongName &caseOf(int number)
    {
        // Built once and kept, so the returned reference stays valid. Apps whose numbers differ by
        // the length of the list share a case. They get it from different sources only if that
        // length is odd, since the source depends on even or odd.
        static const QList<QivoTest::LongName> cases = QivoTest::namesAroundTheListingLimit(50'000);
        return cases.at((number - 1) % cases.size());
    }
    // Has to be at least twice the number of cases for each to appear both ways. Apps with higher
    // numbers keep their own names.
    static constexpr int namedApps = 18;

    static VirtualPhone::Profile longNames(VirtualPhone::Profile profile)
    {
        // Renaming works on a QVariant, so the icon state is held as one during the loop and
        // turned back into a list at the end.
        QVariant icons = profile.iconState;
        for (VirtualPhone::App &app : profile.apps) {
            const QString id = app.bundleId();
            for (int number = 1; number <= namedApps; ++number) {
                if (id != idOf(number))
                    continue;
                if (number % 2 == 0) {
                    // For even numbers the long name goes into the app's own information. Since a
                    // name on the home screen wins over that, it has to be blanked there too.
                    app.info.insert(QStringLiteral("CFBundleDisplayName"), caseOf(number).name);
                    renameIcons(icons, id, QString());
                } else {
                    // For odd numbers only the home screen gets the long name, which then takes
                    // precedence over the app's own.
                    renameIcons(icons, id, caseOf(number).name);
                }
            }
        }
        profile.iconState = icons.toList();
        return profile;
    }
};

} // namespace

// Loads through the model, so the name is checked in the form the page receives, whichever source
// it came from.
TEST_F(LongAppNamesTest, TheModelHandsThePageTheStartOfAnOverLongName)
{
    // Declared before the model that works with it, so it is destroyed after it.
    auto settings = Settings::inMemory();
    AppsViewModel apps(
        AppsViewModel::Operations::standard(), AppSortKey::Name, true, *settings, AppsViewModel::standardRunner());
    apps.setDevice(udid());
    apps.load();
    // Sizes arrive after the listing, so once they are loaded the names are final too.
    while (!apps.sizesLoaded())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QivoTest::HeldRunner::drain();
    ASSERT_EQ(apps.apps().size(), 30) << "no app is left out for its name";
    for (int number = 1; number <= namedApps; ++number) {
        SCOPED_TRACE(idOf(number).toStdString() + ": " + caseOf(number).label);
        const auto app = std::find_if(
            apps.apps().cbegin(), apps.apps().cend(), [number](const InstalledApp &a) { return a.id == idOf(number); });
        // Stops before the iterator is dereferenced if the app is missing.
        ASSERT_NE(app, apps.apps().cend());
        // A failure prints only the length of the name, because the text itself can be very long.
        EXPECT_TRUE(QivoTest::isShownFormOf(app->name, caseOf(number).name)) << app->name.size();
    }
    WorkerPools::shared().waitForAll();
}
