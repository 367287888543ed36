// SPDX-License-Identifier: GPL-3.0-or-later
// The hardware check sheet in the root view over an inspection the test
// answers: reading, failure and a full report with its trend. PNGs go where
// QIVO_RENDER_DIR points.
#include "../Hardware/HardwareReportFixture.h"
#include "AppFixtures.h"

#include "ProcessState.h"
#include "ViewHarness.h"

#include "Hardware/HardwareCheckModel.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"

#include <QDir>
#include <QPromise>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace Qivo;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The application state with its root view and a hardware inspection the test answers by hand. A
// test calls open(), adds a result to `answer`, finishes it and calls settle() so that the view
// takes it in. The order of the members matters: `made` is initialised by a lambda that already
// uses `scratch`, and the inspection it installs writes to `answer` and `inspections`.
struct Sheet
{
    QTemporaryDir scratch;
    // The promise behind the latest inspection, null until the first one starts. A further
    // inspection replaces it, and QPromise cancels its future when it is destroyed unfinished.
    std::shared_ptr<QPromise<DeviceResult<HardwareReport>>> answer;
    // Counts the inspections asked for, answered or not.
    int inspections = 0;
    QivoTest::StateUnderTest made = QivoTest::makeState([this] {
        auto environment = QivoTest::testEnvironment();
        environment.batteryHistoryPath = scratch.filePath(s("BatteryHistory.json"));
        environment.hardwareBaselinePath = scratch.filePath(s("HardwareBaselines.json"));
        environment.hardwareInspect = [this](const QString &) {
            ++inspections;
            answer = std::make_shared<QPromise<DeviceResult<HardwareReport>>>();
            // Started but not finished: the sheet stays in its reading state until the test adds a
            // result and calls finish().
            answer->start();
            return answer->future();
        };
        return environment;
    }());
    QivoTest::ViewHarness harness;
    // Null until open() has run; shown() needs it set.
    QObject *view = nullptr;

    Sheet()
    {
        AppState::setSharedInstance(made.state.get());
        made.coordinator->connect(s("00008110-000A1B2C3D4E5F60"));
        // Forty days of samples: the trend shows.
        for (int day = 0; day < 40; day += 4)
            BatteryHistoryFile::record(
                { QDate(2026, 1, 1).addDays(day).toString(Qt::ISODate), 95 - day / 8, 300 + day },
                s("00008110-000A1B2C3D4E5F60"), environment(), QDateTime::currentDateTimeUtc());
    }
    // Returns the path of the battery history, the same file the test environment names, so the
    // samples recorded in the constructor are the ones the state reads.
    QString environment() const { return scratch.filePath(s("BatteryHistory.json")); }
    ~Sheet()
    {
        // Waits for the worker jobs first, so none is still running when the shared state is
        // cleared and the members, with the scratch folder, are destroyed.
        WorkerPools::shared().waitForAll();
        AppState::setSharedInstance(nullptr);
    }
    // A failed ASSERT leaves only this method, not the test that called it, so tests go on to
    // check `answer` or the view themselves.
    void open()
    {
        view = QivoTest::openRootSheet(harness, RootSheets::Kind::HardwareCheck);
        ASSERT_NE(view, nullptr) << harness.warnings().join(u'\n').toStdString();
    }
    static void settle() { QivoTest::settleViews(); }
    QQuickItem *find(const char *name) const
    {
        return QivoTest::findItem(qobject_cast<QQuickItem *>(view), QLatin1String(name));
    }
    // The shown items of that name: every row carries the parts of every kind.
    QList<QQuickItem *> shown(const char *name) const
    {
        QList<QQuickItem *> found;
        // A std::function, because the lambda calls itself by name. A hidden item ends its branch,
        // so the parts a row carries but does not show are left out.
        const std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String(name))
                found << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(qobject_cast<QQuickItem *>(view));
        return found;
    }
};

} // namespace

TEST(HardwareSheet, ReadingThenTheReportWithItsTrend)
{
    Sheet sheet;
    sheet.open();
    // Opening the sheet is enough to start an inspection; nothing else has asked for one.
    ASSERT_TRUE(sheet.answer);
    QQuickItem *reading = sheet.find("hardwareReading");
    ASSERT_NE(reading, nullptr);
    EXPECT_TRUE(reading->isVisible());
    QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-reading");

    sheet.answer->addResult(QivoTest::fullReport());
    sheet.answer->finish();
    Sheet::settle();
    // The same item is asked again: the reading part is hidden once the report is in, not left
    // beside it.
    EXPECT_FALSE(reading->isVisible());
    EXPECT_EQ(sheet.shown("capacityTrend").size(), 1);
    const QList<QQuickItem *> badges = sheet.shown("hardwareBadge");
    ASSERT_EQ(badges.size(), 3) << "the battery and the two parts";
    // The text is built with an empty date and only its first eight characters are compared, so
    // the check holds whatever day the test runs on. The next test compares the whole text.
    const QString today = localized(u"hardware.baseline.same", QString()).trimmed();
    for (QQuickItem *badge : badges)
        EXPECT_TRUE(badge->property("text").toString().startsWith(today.left(8)))
            << qPrintable(badge->property("text").toString());
    QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-report");
    EXPECT_TRUE(sheet.harness.warnings().isEmpty()) << sheet.harness.warnings().join(u'\n').toStdString();
}

// The badges beside the serials date the recorded parts as every page dates:
// the medium date of the user's region, or of the interface language when
// the process runs in the C locale, whose "25 Dec 2026" is no one's.
TEST(HardwareSheet, TheBadgesDateInTheMediumDateOfEveryRegion)
{
    for (const QLocale &region : { QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
             QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Chinese, QLocale::China) }) {
        SCOPED_TRACE(region.name().toStdString());
        // Set before the sheet is made, so the state, the view and the expected texts below all
        // work under the same region.
        const QivoTest::ScopedDefaultLocale locale(region);
        Sheet sheet;
        sheet.open();
        ASSERT_TRUE(sheet.answer);
        sheet.answer->addResult(QivoTest::fullReport());
        sheet.answer->finish();
        Sheet::settle();
        const QMap<QString, QDateTime> recorded = sheet.made.state->hardware()->recordedDates();
        ASSERT_TRUE(recorded.contains(s("battery")));
        const QString date = mediumDateText(recorded.value(s("battery")));
        // The badges are compared below with the result of mediumDateText(), which would also
        // match if both used the C locale's form. This check rules that out by requiring a
        // different text from the one the C locale gives for the same day.
        if (region.language() == QLocale::C) {
            EXPECT_NE(date,
                QLocale::c().toString(
                    recorded.value(s("battery")).toLocalTime().date(), mediumDateFormat(QLocale::c())))
                << "the C locale's own form";
        }
        const QList<QQuickItem *> badges = sheet.shown("hardwareBadge");
        ASSERT_EQ(badges.size(), 3) << "the battery and the two parts";
        for (QQuickItem *badge : badges)
            EXPECT_EQ(badge->property("text").toString(), localized(u"hardware.baseline.same", date));
        if (region.language() == QLocale::German)
            QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-badges-de");
        EXPECT_TRUE(sheet.harness.warnings().isEmpty()) << sheet.harness.warnings().join(u'\n').toStdString();
    }
}

// The sheet says what kept the report away, whichever way the phone did.
TEST(HardwareSheet, AFailedReadSaysWhatHappened)
{
    const QString unreadable = localized(u"hardware.unreadable");
    // Each fault gets a sheet of its own, so no message or hidden part carries over from the fault
    // before.
    for (const QivoTest::PhoneFault &c : QivoTest::phoneFaults) {
        SCOPED_TRACE(c.name);
        Sheet sheet;
        sheet.open();
        // The failure arrives as an ordinary result that holds an error, and the future finishes
        // normally; it is not a cancelled future.
        sheet.answer->addResult(deviceError(c.kind, s("diagnostics relay")));
        sheet.answer->finish();
        Sheet::settle();
        QQuickItem *message = sheet.find("hardwareMessage");
        ASSERT_NE(message, nullptr);
        EXPECT_TRUE(message->isVisible());
        // The message has two sentences: the general one that the report could not be read, then
        // the cause that belongs to this fault.
        EXPECT_EQ(message->property("text").toString(), unreadable + u' ' + localized(c.cause));
        EXPECT_FALSE(sheet.find("hardwareReading")->isVisible());
        if (c.kind == DeviceError::Kind::Locked)
            QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-failed");
    }
}

// The sheet closes as a user closes it: its close button, a click on the
// dimmed backdrop beside the card, or Escape; a click on the card itself
// leaves it open.
TEST(HardwareSheet, ClosesByItsButtonTheBackdropOrEscape)
{
    Sheet sheet;
    sheet.open();
    RootSheets &sheets = *sheet.made.state->sheets();
    auto *root = qobject_cast<QQuickItem *>(sheet.view);
    ASSERT_NE(root, nullptr);
    // An item has a window only once it is in a scene, so the view is rendered before window() is
    // asked for.
    QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-pointer");
    QQuickWindow *window = root->window();
    ASSERT_NE(window, nullptr);
    window->show();
    sheet.answer->addResult(QivoTest::fullReport());
    sheet.answer->finish();
    Sheet::settle();
    // The first way below clicks on a value in the report, so at least one must be shown; value(0)
    // of an empty list would be a null item.
    ASSERT_FALSE(sheet.shown("hardwareValue").isEmpty());

    // Scene coordinates are the window's own, which is what mouseClick() expects.
    const auto centre
        = [](QQuickItem *item) { return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint(); };
    const auto reopen = [&] {
        sheets.open(RootSheets::Kind::HardwareCheck);
        Sheet::settle();
        EXPECT_TRUE(sheets.isOpen(RootSheets::Kind::HardwareCheck));
    };
    // The ways run in this order on one sheet. Each looks up its item when it acts, not when the
    // table is built, so an item from an earlier opening is never clicked. The first leaves the
    // sheet open for the second; after each that closes it, the loop opens it again.
    const struct
    {
        const char *name;
        std::function<void()> act;
        bool closes;
    } ways[] = {
        { "a click on the card's body",
            [&] {
                QTest::mouseClick(
                    window, Qt::LeftButton, Qt::NoModifier, centre(sheet.shown("hardwareValue").value(0)));
            },
            false },
        { "the close button",
            [&] {
                QTest::mouseClick(
                    window, Qt::LeftButton, Qt::NoModifier, centre(sheet.shown("modalCloseButton").value(0)));
            },
            true },
        { "the backdrop", [&] { QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(12, 400)); }, true },
        { "Escape", [&] { QTest::keyClick(window, Qt::Key_Escape); }, true },
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        if (!sheets.isOpen(RootSheets::Kind::HardwareCheck))
            reopen();
        // Exactly one close button shows that the sheet is really on screen before the way is
        // tried, so a way cannot pass on a sheet that never appeared.
        ASSERT_EQ(sheet.shown("modalCloseButton").size(), 1);
        way.act();
        Sheet::settle();
        EXPECT_EQ(sheets.isOpen(RootSheets::Kind::HardwareCheck), !way.closes);
    }
    EXPECT_TRUE(sheet.harness.warnings().isEmpty()) << sheet.harness.warnings().join(u'\n').toStdString();
}

// The phone plugged in again is inspected again while the sheet shows, and
// not once the user closed it.
TEST(HardwareSheet, AReplugInspectsAgainOnlyWhileTheSheetShows)
{
    Sheet sheet;
    sheet.open();
    QivoTest::renderWindow(sheet.harness, sheet.view, "hardwareSheet-replug");
    QQuickWindow *window = QivoTest::shownWindow(sheet.view);
    ASSERT_NE(window, nullptr);
    // The first inspection is left unanswered throughout, so the reconnect below comes while the
    // sheet is still reading and must start a second one all the same.
    EXPECT_EQ(sheet.inspections, 1);
    sheet.made.coordinator->reconnect();
    Sheet::settle();
    EXPECT_EQ(sheet.inspections, 2);

    QTest::keyClick(window, Qt::Key_Escape);
    Sheet::settle();
    ASSERT_FALSE(sheet.made.state->sheets()->isOpen(RootSheets::Kind::HardwareCheck));
    sheet.made.coordinator->reconnect();
    Sheet::settle();
    // The count stays at the 2 reached before Escape.
    EXPECT_EQ(sheet.inspections, 2) << "a closed sheet inspects nothing";
}

// The menu entry that opens the check and the sheet it opens name it alike
// in every language.
TEST(HardwareSheet, TheMenuAndTheSheetGiveTheCheckOneNameInEveryLanguage)
{
    const QStringList languages = QDir(StringCatalog::builtInFolder()).entryList({ QStringLiteral("*.json") });
    // An empty or wrong folder would make the loop pass without a single check.
    ASSERT_GE(languages.size(), 7);
    for (const QString &file : languages) {
        // Drops the five characters of ".json": "de.json" becomes "de".
        const QString language = file.chopped(5);
        SCOPED_TRACE(language.toStdString());
        const StringCatalog catalog(StringCatalog::builtInFolder(), { language });
        // Makes sure the catalog really took this language. Had it fallen back to another one, the
        // comparison below would test that language twice and miss this one.
        ASSERT_EQ(catalog.interfaceLanguage(), language);
        EXPECT_EQ(catalog.text(u"hardware.title"), catalog.text(u"hardware.open"));
    }
}
