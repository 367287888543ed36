// SPDX-License-Identifier: GPL-3.0-or-later
#include "BackupPageFixture.h"

#include "Backup/Page/BackupTexts.h"
#include "Backup/Service/AutoBackupScheduler.h"
#include "Backup/Service/BackupFolderDrive.h"
#include "Backup/Service/BackupRunStats.h"
#include "Backup/Service/BackupSettings.h"
#include "Eventually.h"
#include "MessageCatcher.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/Workers.h"
#include "TestFiles.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    // qEnvironmentVariable gives an empty string for an unset variable, so an ordinary run writes
    // no pictures. The result of the save goes unused: the pictures are for looking at, and no
    // expectation depends on them.
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// Walks the item tree depth first, so a parent's text comes before its children's. isVisible() is
// the effective visibility, with the ancestors counted in, and a hidden item ends the walk into
// its subtree. An item that is transparent, clipped or scrolled out of view still counts as shown
// here.
void collectShownTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible())
        return;
    // The check goes by class name because QQuickText is declared in Qt's private headers. It also
    // holds for QML components built on Text, since their objects derive from the same class.
    if (item->inherits("QQuickText"))
        texts.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        collectShownTexts(child, texts);
}

// The view has to be a QQuickItem, because the walk uses the cast pointer straight away. Callers
// therefore assert that the view exists before they ask for its texts. The list keeps duplicates
// and tree order, so contains() on it matches the whole text of one item and not a fragment.
QStringList shownTexts(QObject *view)
{
    QStringList texts;
    collectShownTexts(qobject_cast<QQuickItem *>(view), texts);
    return texts;
}

// A null from findShownItem is the whole answer, so a mistyped name reads just like an item that
// is not shown. An expectation that something is absent gains its worth from another test that
// expects the same name to be present, as offlineRow and listSection have.
bool shows(QObject *view, const char *name)
{
    return findShownItem(qobject_cast<QQuickItem *>(view), QString::fromLatin1(name)) != nullptr;
}

// What one rendering leaves behind. When the view could not be created both members keep their
// null state, which is how renderPage reports failure; the reason is then in the harness's
// warnings, so the tests print those beside the null check.
struct Rendered
{
    QObject *view = nullptr;
    QImage frame;
};

// The view gets the fixture's page as a raw pointer, so the fixture must outlive the harness. The
// tests declare the fixture first and the harness after it: locals are destroyed in reverse order,
// and the model is still there while the QML side is torn down.
Rendered renderPage(ViewHarness &harness, PageFixture &f, const QString &file, int width = 720)
{
    Rendered out;
    out.view = harness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupView"),
        { { QStringLiteral("model"), QVariant::fromValue(f.page.get()) } });
    if (!out.view)
        return out;
    qobject_cast<QQuickItem *>(out.view)->setWidth(width);
    out.frame = harness.render(out.view, QSize(width, 620));
    keep(out.frame, file);
    return out;
}

// One app, stamped with the fixture phone's identifier and marked as measured. The test without
// backups relies on it for its apps tile, since no backup is there to supply any sizes.
AppsSnapshot sizedApps()
{
    AppsSnapshot apps;
    apps.currentUDID = pageUdid;
    apps.sizesLoaded = true;
    apps.apps = { { QStringLiteral("a"), QStringLiteral("A"), 6'000'000'000, 9'000'000'000 } };
    return apps;
}

} // namespace

TEST(BackupView, WithoutBackupsShowsTheCardAndTheExpectedContent)
{
    MessageCatcher messages;
    PageFixture f;
    f.apps = sizedApps();
    // The snapshot is put in place and announced before the view exists, so the first frame
    // already holds the app sizes and the test needs no wait.
    f.changed();
    ViewHarness harness;
    const Rendered page = renderPage(harness, f, QStringLiteral("backups-none.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(page.frame.isNull());
    const QStringList texts = shownTexts(page.view);
    EXPECT_TRUE(texts.contains(localized(u"tab.backup")));
    EXPECT_TRUE(texts.contains(localized(u"dashboard.backupNever")));
    EXPECT_FALSE(shows(page.view, "listSection"));
    EXPECT_FALSE(shows(page.view, "offlineRow"));
    EXPECT_TRUE(shows(page.view, "tile-apps"));
    EXPECT_TRUE(shows(page.view, "startButton"));
    // Comparing with a one-element list checks the number of requests as well as the phone: a
    // second load for the same phone, or a load for another one, would fail here.
    EXPECT_EQ(f.appsLoaded, QStringList { pageUdid }); // appeared
    // A QML binding error does not stop a component from being created; it only leaves a warning
    // and a property without its value. That is why the warnings are checked separately from the
    // null check on the view.
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(BackupView, ACardWithTheBreakdownBarAndTheRows)
{
    PageFixture f;
    // Dates are reckoned from the fixture's clock and not from the system's, so the ages stay the
    // same however long the test takes: 3 * 3600 seconds back is three hours.
    const QDateTime now = f.clock.now();
    BackupRecord mine = pageRecord(pageUdid, pageUdid, now.addSecs(-3 * 3600));
    mine.productType = QStringLiteral("iPhone16,1");
    // This record has an identifier of its own but the same phone as the one above it. The list
    // therefore holds two backups of one phone and an encrypted one of another phone, which checks
    // that a row does not stand for a phone.
    BackupRecord kept = pageRecord(pageUdid + QStringLiteral("-20260301-1a2b"), pageUdid, now.addDays(-1));
    BackupRecord other = pageRecord(otherUdid, otherUdid, now.addDays(-9), true);
    f.setBackups({ mine, kept, other });
    // The breakdown arrives from an opened archive in the app; here its
    // cache is filled the same way the browser would.
    ViewHarness harness;
    Rendered page = renderPage(harness, f, QStringLiteral("backups-rows.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shows(page.view, "listSection"));
    // No segments have been given to the bar here, so the placeholder with its reading text is
    // expected. The next test sets segments first and gets the tiles instead.
    EXPECT_TRUE(shows(page.view, "breakdownPlaceholder"));
    const QStringList texts = shownTexts(page.view);
    EXPECT_TRUE(texts.contains(localized(u"backup.breakdown.reading")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Stored name")));
    EXPECT_TRUE(texts.contains(f.page->summary()));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(BackupView, TheBarOfABackupWithItsBreakdown)
{
    PageFixture f;
    BackupRecord mine = pageRecord(pageUdid, pageUdid, f.clock.now().addSecs(-600));
    f.setBackups({ mine });
    // A stand-in for the computed breakdown: the bar model's segments.
    BackupBreakdown breakdown;
    // The five amounts add up to 30,950,000,000 bytes. Photos make up about 69 percent of that and
    // files little more than 1 percent, so the saved frame has both a dominant share and a tiny
    // one to look at.
    breakdown.bytes = { { BackupCategory::Photos, 21'400'000'000 }, { BackupCategory::Apps, 6'200'000'000 },
        { BackupCategory::Messages, 2'100'000'000 }, { BackupCategory::Files, 350'000'000 },
        { BackupCategory::Other, 900'000'000 } };
    // The segments go straight into the bar's model before the view is created, so no archive has
    // to be opened and no worker awaited. They still pass through BackupBreakdownLayout, so the
    // tiles come from the same layout step and not from hand-made segments.
    f.page->bar()->setSegments(BackupBreakdownLayout::segments(breakdown));
    ViewHarness harness;
    const Rendered page = renderPage(harness, f, QStringLiteral("backups-bar.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shows(page.view, "tile-photos"));
    EXPECT_TRUE(shows(page.view, "tile-other"));
    EXPECT_TRUE(shownTexts(page.view).contains(localized(u"backup.category.photosVideos")));
}

TEST(BackupView, AnEncryptedNewestBackupOffersToUnlockIt)
{
    PageFixture f;
    // The last argument marks the record as encrypted. It is the one backup in the list and thus
    // the newest of this phone, which is the one the card describes, so the locked text has to
    // appear where an open backup would show that it is being read.
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-2), true) });
    ViewHarness harness;
    const Rendered page = renderPage(harness, f, QStringLiteral("backups-locked.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    const QStringList texts = shownTexts(page.view);
    EXPECT_TRUE(texts.contains(localized(u"backup.breakdown.locked")));
    EXPECT_TRUE(texts.contains(localized(u"backup.breakdown.unlock")));
}

TEST(BackupView, OfflineShowsTheRowAndStillEveryBackup)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-2)) });
    // The backups stay in the service when the phone goes, because they belong to the computer.
    // The card needs a phone and disappears; the list does not.
    f.setPhone(std::nullopt);
    ViewHarness harness;
    const Rendered page = renderPage(harness, f, QStringLiteral("backups-offline.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shows(page.view, "offlineRow"));
    EXPECT_FALSE(shows(page.view, "cardBlock"));
    EXPECT_TRUE(shows(page.view, "listSection"));
    EXPECT_TRUE(shownTexts(page.view).contains(localized(u"backup.offlineTitle")));
}

TEST(BackupView, ARestoreThatEndedWithoutThePhoneKeepsTheCard)
{
    PageFixture f;
    BackupRecord broken = pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1));
    broken.path = QStringLiteral("/nonexistent/qivo-page-test");
    f.setBackups({ broken });
    // The real service: an incomplete folder fails the restore at once.
    QFuture<bool> restore
        = f.service.startRestore(broken, pageUdid, QStringLiteral("iPhone 15 Pro"), std::nullopt, [] { return true; });
    // The loop pumps the fixture and does not block on the future: part of the restore's work may
    // be queued to this very thread, and a blocking wait would keep it from running.
    while (!restore.isFinished())
        f.drain();
    // One more turn after the future has finished lets notifications queued along with the result
    // reach the page before its state is read.
    f.drain();
    // The operation still reads Restore after the failure, and that is the ground for the rest of
    // the test: with no phone connected, a restore outcome that has not been dismissed is what
    // keeps the card up.
    ASSERT_EQ(f.service.operation(), BackupService::Operation::Restore);
    f.setPhone(std::nullopt);
    EXPECT_TRUE(f.page->showsCard());
    ViewHarness harness;
    const Rendered page = renderPage(harness, f, QStringLiteral("backups-restore-offline.png"));
    ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shows(page.view, "cardBlock"));
    EXPECT_FALSE(shows(page.view, "sizeBar"));
    EXPECT_TRUE(shownTexts(page.view).contains(localized(u"restore.failedTitle")));
    EXPECT_TRUE(shows(page.view, "retryButton"));
    // Dismissing the outcome takes away the one reason for a card without a phone, so showsCard()
    // has to turn false here although nothing else has changed since it was true.
    f.card().resetStatus();
    f.drain();
    EXPECT_FALSE(f.page->showsCard());
}

// After a run that went wrong: the card says what happened (a cancel is no
// failure), the folder the run left is listed as incomplete, and the copy
// kept before it is the backup the card dates.
TEST(BackupView, EachFailureStateShowsItsOwnWordsAndTheKeptCopyStaysTheLatest)
{
    // The message is handed to the service as the reason of the failure and then looked for in the
    // page. The headline is not handed over: the card has to choose it from the cancel flag. Both
    // are localized texts, so the cases hold in whichever language the tests run.
    struct Case
    {
        const char *name;
        bool cancelled;
        QString message;
        QString headline;
        const char *file;
    };
    // The first case differs from the others in its flag, and it alone expects the cancelled
    // headline. The other three share one headline and are told apart by their message, so a card
    // that showed a fixed failure text would fail at least two of them.
    const Case cases[] = {
        { "cancelled", true, localized(u"backup.cancelled"), localized(u"backup.cancelledTitle"),
            "backups-failed-cancelled.png" },
        { "disk full", false, localized(u"backup.error.diskFull", QStringLiteral("Backups"), QStringLiteral("12 KB")),
            localized(u"backup.failedTitle"), "backups-failed-disk-full.png" },
        { "cut off", false, localized(u"backup.failed"), localized(u"backup.failedTitle"),
            "backups-failed-cut-off.png" },
        { "no room for a safety copy", false, localized(u"backup.safetyCopyNoRoom"), localized(u"backup.failedTitle"),
            "backups-failed-no-safety-copy.png" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own fixture, so a cancel flag, a phase or a dismissed status from one
        // case cannot colour the next.
        PageFixture f;
        const QDateTime kept = f.clock.now().addDays(-2);
        // The two records differ in what makes a backup the latest. The kept copy is complete, two
        // days old and has an identifier of its own; the other carries the phone's plain
        // identifier, is incomplete and has a date in the distant past. latestBackup has to give
        // the first, whatever the order in the list.
        BackupRecord copy = pageRecord(pageUdid + QStringLiteral("-auto-20260101-120000-0A1B2C3D"), pageUdid, kept);
        BackupRecord cut = pageRecord(pageUdid, pageUdid, distantPast());
        cut.isComplete = false;
        cut.sizeBytes = 5'000;
        f.setBackups({ copy, cut });
        // The flag is set before the failed phase, and drain() comes after both, so the card has
        // the reason and the flag together when it works out its headline.
        f.service.setCancelRequested(c.cancelled);
        f.service.setPhase(DesignSystem::OperationPhase::failed(c.message));
        f.drain();
        ViewHarness harness;
        const Rendered page = renderPage(harness, f, QString::fromLatin1(c.file));
        ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        const QStringList texts = shownTexts(page.view);
        EXPECT_TRUE(texts.contains(c.headline)) << qPrintable(texts.join(u'|'));
        // The headline had to be the whole text of an item, but the message may stand inside a
        // longer one, so a part of a text is enough here.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&c](const QString &t) { return t.contains(c.message); }))
            << qPrintable(texts.join(u'|'));
        // Only the start of the row's text is fixed; whatever the row adds after the word for an
        // incomplete backup does not matter to this test.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) {
            return t.startsWith(localized(u"backup.row.incomplete"));
        })) << qPrintable(texts.join(u'|'));
        ASSERT_TRUE(f.context().latestBackup(pageUdid));
        EXPECT_EQ(f.context().latestBackup(pageUdid)->id, copy.id);

        // Back to idle, the card dates the kept copy, never the cut-off run.
        f.card().resetStatus();
        f.drain();
        // render() is an argument and so runs even when keep() saves nothing; the texts read below
        // come from this new frame. The file name is derived from the first one:
        // backups-failed-cancelled.png becomes backups-after-cancelled.png, which puts the two
        // states of a case in separate pictures.
        keep(harness.render(page.view, QSize(720, 620)),
            QString::fromLatin1(c.file).replace(QStringLiteral("failed"), QStringLiteral("after")));
        EXPECT_TRUE(shownTexts(page.view).contains(
            localized(u"dashboard.backupLast", BackupTexts::relativeDateText(kept, f.clock.now()))))
            << qPrintable(shownTexts(page.view).join(u'|'));
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// Beside "Encrypt Backups" the last backup's line takes a second line rather
// than cut its file count and duration away.
TEST(BackupView, TheLastBackupsLineKeepsItsFileCountBesideTheEncryptionControl)
{
    PageFixture f;
    ConnectedDevice phone = pagePhone();
    phone.info.profile.backupEncrypted = false;
    f.setPhone(phone);
    // The run statistics and the backup record both carry this one moment, two hours before the
    // fixture's now, so the count and the duration belong to the backup the card describes.
    const QDateTime made = f.clock.now().addSecs(-7200);
    f.settings->setValue(SettingsKey::autoBackupInterval, QStringLiteral("daily"));
    // 754 seconds are 12 * 60 + 34, the "12m 34s" looked for below. Two long parts are wanted
    // here, because a short line would fit beside the encryption control at every width and prove
    // nothing.
    BackupRunStats::save({ made, 12'345, 754.0 }, pageUdid, *f.settings);
    f.setBackups({ pageRecord(pageUdid, pageUdid, made) });
    // At each width the page meets (the backups sheet is 760 wide, narrower
    // only in a small window) the line wraps between its parts: the duration
    // and the count are each on one line, and nothing is cut.
    const QString took = localized(u"backup.run.duration", QStringLiteral("12m 34s"));
    const QString files = localized(u"backup.run.files", qint64(12'345));
    // Steps of 8 from 700 to 780 give eleven widths; the sheet's 760 lies between the steps 756
    // and 764. Several widths are needed because a bad break shows only where the end of the line
    // happens to fall inside a part.
    for (int width = 700; width <= 780; width += 8) {
        SCOPED_TRACE(width);
        ViewHarness harness;
        const Rendered page
            = renderPage(harness, f, QStringLiteral("backups-detail-beside-encrypt-%1.png").arg(width), width);
        ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(shows(page.view, "turnOnEncryption"));
        QQuickItem *detail = findShownItem(qobject_cast<QQuickItem *>(page.view), QStringLiteral("detail"));
        ASSERT_NE(detail, nullptr);
        const QString text = detail->property("text").toString();
        // Text sets this property when it has elided its text or run out of lines. The text
        // property holds the full string even then, so finding the parts in it would not show that
        // a reader can see them.
        EXPECT_FALSE(detail->property("truncated").toBool()) << qPrintable(text);
        // The lines as the text item lays them out: its text, font and width.
        QTextLayout layout(text, detail->property("font").value<QFont>());
        QTextOption option;
        // The wrap mode has to be that of the item for the breaks to agree. WordWrap breaks
        // between words and does not break at a non-breaking space, and that is what can hold the
        // words of one part together.
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        QList<std::pair<int, int>> lines;
        layout.beginLayout();
        // createLine() gives an invalid line once the text is used up, which ends the loop. The
        // width has to be set before textLength() is asked, as it decides how many characters the
        // line takes. The calls must stand between beginLayout() and endLayout().
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(detail->width());
            // Stored as a half-open range of character positions, the first one included and the
            // last one excluded, which suits the comparison with a part's start and end below.
            lines.append({ line.textStart(), line.textStart() + line.textLength() });
        }
        layout.endLayout();
        EXPECT_LE(lines.size(), 2) << qPrintable(text);
        for (const QString &part : { took, files }) {
            // The non-breaking spaces are turned into plain ones so that the expected part can be
            // found. One character replaces one character, so the position is also valid in the
            // original text that was laid out. The copy is needed because replace() changes the
            // string it is called on.
            const int at = int(QString(text).replace(QChar(0x00A0), u' ').indexOf(part));
            ASSERT_GE(at, 0) << qPrintable(text);
            // A part is whole when a single line holds it from end to end. With a line covering 0
            // to 40, a part of 7 characters at 33 ends at 40 and passes; at 35 it would end at 42,
            // on the next line, and fail.
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                [&](const auto &line) { return line.first <= at && at + part.size() <= line.second; }))
                << qPrintable(part) << " is broken in " << qPrintable(text);
        }
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// The page inside the window's dialog host, as the application shows it.
struct HostedBackupPage
{
    // The order of these two members matters: members are destroyed in reverse, so the host goes
    // first and the harness, with the engine the host was made in, goes after it.
    ViewHarness harness;
    std::unique_ptr<QObject> host;

    explicit HostedBackupPage(PageFixture &f)
    {
        QString error;
        host = hostBackupPage(harness.engine(), f, error);
        // An ASSERT macro returns from its function and cannot be used in a constructor, so the
        // failure is only recorded here. The tests have to check that host is not null before they
        // go on, because root() would be null too.
        if (!host)
            ADD_FAILURE() << error.toStdString();
    }
    QQuickItem *root() const { return qobject_cast<QQuickItem *>(host.get()); }
    // Clicks the shown item of that name where the user would.
    bool click(const char *name)
    {
        // The click goes to the centre of the item in scene coordinates: an item of 80 by 28 is
        // hit at its own point (40, 14), wherever it lies in the window. The host must have been
        // rendered before, since root()->window() is used here. False means that no such item is
        // shown, so callers assert the result.
        QQuickItem *item = findShownItem(root(), QString::fromLatin1(name));
        if (!item)
            return false;
        QTest::mouseClick(root()->window(), Qt::LeftButton, Qt::NoModifier,
            item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        // The handlers may change bindings and layout; settling here lets callers look at the page
        // right after click() returns.
        ViewHarness::settle();
        return true;
    }
};

// Show Log on a desktop whose opener starts but finds nothing for the file
// (xdg-open exits 4): the window says so and names the log, once the opener
// has ended; the click itself returns at once.
TEST(BackupView, ShowLogThatNothingOpensSaysWhereTheLogIs)
{
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    writeScript(opener, QStringLiteral("exit 4"));
    PageFixture f;
    f.desktopOpener = DesktopOpener::running(opener);
    f.service.setPhase(DesignSystem::OperationPhase::failed(localized(u"backup.failed")));
    f.drain();
    HostedBackupPage hosted(f);
    ASSERT_NE(hosted.host, nullptr);
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-log-failed.png"));
    hosted.root()->window()->show();
    ViewHarness::settle();

    // Catching starts just before the click, so the single warning expected below can come only
    // from what the click set off and not from building the page.
    MessageCatcher messages;
    ASSERT_TRUE(hosted.click("logButton"));
    const QString log = f.environment().engineLogPath();
    // Checked before any waiting: the request for the file must already be noted when the click
    // returns, while the opener may still be running.
    EXPECT_EQ(f.opened, QStringList { log });
    // The opener's exit reaches the program through the event loop, so the condition drains on
    // every attempt; without that the dialog would not come up however long the wait.
    ASSERT_TRUE(eventually(
        [&f] {
            f.drain();
            return f.dialog() != nullptr;
        },
        10000));
    ViewHarness::settle();
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.logNotOpenedTitle"));
    const QStringList texts = shownTexts(hosted.root());
    EXPECT_TRUE(texts.contains(localized(u"backup.logNotOpened", log))) << qPrintable(texts.join(u'|'));
    EXPECT_EQ(messages.warningsIn("qivo.platform").size(), 1) << messages.warnings().join(u'\n').toStdString();
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-log-not-opened.png"));
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

// The answer of Check Backup in the window's dialog host: the long text of
// a damaged file wraps and names the file, and of a backup whose contents
// could not be compared says only what was checked.
TEST(BackupView, ACheckAnswerNamesTheDamagedFileOrWhatWasChecked)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    HostedBackupPage hosted(f);
    ASSERT_NE(hosted.host, nullptr);
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-before-check.png"));
    hosted.root()->window()->show();
    ViewHarness::settle();

    BackupService::CheckOutcome damaged(
        BackupService::CheckResult::Failed, BackupService::CheckOutcome::Cause::Damaged);
    // The number of failures agrees with the three entries below, and each entry has another kind
    // of problem, so the text has to cover all three. The first pair of sizes differs by a single
    // byte, 1,048,575 against 1,048,576, a difference that rounding to megabytes would hide.
    damaged.report.files = 412;
    damaged.report.failed = 3;
    damaged.report.failures
        = { { QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0001.HEIC"),
                BackupCheckReport::Problem::WrongSize, 1'048'575, 1'048'576 },
              { QStringLiteral("HomeDomain"), QStringLiteral("Library/SMS/sms.db"),
                  BackupCheckReport::Problem::ContentDiffers, -1, -1 },
              { QStringLiteral("CameraRollDomain"), QStringLiteral("Media/DCIM/100APPLE/IMG_0002.HEIC"),
                  BackupCheckReport::Problem::Missing, -1, 4096 } };
    BackupService::CheckOutcome sizesOnly(BackupService::CheckResult::Passed);
    sizesOnly.report.files = 412;
    const struct
    {
        BackupService::CheckOutcome outcome;
        const char *png;
    } cases[] = { { damaged, "backups-check-damaged.png" }, { sizesOnly, "backups-check-sizes.png" } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.png);
        // The answer is replaced for each case, with the same page and window kept throughout, so
        // the second dialog also shows that nothing of the first answer is left behind.
        f.checkAnswers = { c.outcome };
        f.page->check(pageUdid);
        ASSERT_TRUE(eventually(
            [&f] {
                f.drain();
                return f.dialog() != nullptr;
            },
            10000));
        ViewHarness::settle();
        ASSERT_EQ(f.dialogTitle(), localized(u"backup.check"));
        // The expected lines come from the function that makes the dialog's text, so this checks
        // that the page shows every line whole and separately; the wording itself is not tested
        // here.
        const QStringList texts = shownTexts(hosted.root());
        // A list of damaged files shows one a line.
        for (const QString &line : BackupTexts::checkOutcomeText(c.outcome).split(u'\n'))
            EXPECT_TRUE(texts.contains(line)) << qPrintable(line) << '\n' << qPrintable(texts.join(u'|'));
        keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QString::fromLatin1(c.png));
        // The dialog has to be closed before the next round. The wait above ends as soon as a
        // dialog exists, so one left open would satisfy it at once and the second case would read
        // the first answer.
        ASSERT_TRUE(hosted.click("dialogSecondaryButton"));
        f.drain();
        EXPECT_EQ(f.dialog(), nullptr);
    }
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

// A check under way shows how far it has got, "n of m files" with a bar,
// from the progress the check reports, and nothing once it has answered.
TEST(BackupView, ACheckUnderWayShowsHowManyFilesItHasChecked)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    // The check is held open in the fixture: it begins but does not answer until the test finishes
    // it by hand. That gives room to report progress step by step and look at the page in between.
    f.holdChecks = true;
    HostedBackupPage hosted(f);
    ASSERT_NE(hosted.host, nullptr);
    // Rendering places the page in its window.
    hosted.harness.render(hosted.host.get(), QSize(900, 700));
    hosted.root()->window()->show();
    ViewHarness::settle();
    EXPECT_EQ(findShownItem(hosted.root(), QStringLiteral("checkProgress")), nullptr);

    f.page->check(pageUdid);
    // The check gets under way only after some turns of the event loop. Waiting for heldCheck
    // ensures that it has reached the fixture, and the progress callback is asserted afterwards
    // because the steps below call it directly.
    ASSERT_TRUE(eventually(
        [&f] {
            f.drain();
            return f.heldCheck != nullptr;
        },
        10000));
    ViewHarness::settle();
    ASSERT_TRUE(f.checkProgress);
    // Before the first report there is no total to show, so the page has a text of its own for
    // this moment in place of a count.
    EXPECT_TRUE(shownTexts(hosted.root()).contains(localized(u"backup.checkStarting")));

    const struct
    {
        int checked;
        int total;
        // The three steps are the start, the middle and the end of the range. The middle one is
        // about 0.253; it is written with 5120.0 because a division of two integers would give 0
        // and match the first step.
        qreal fraction;
    } steps[] = { { 0, 20201, 0 }, { 5120, 20201, 5120.0 / 20201 }, { 20201, 20201, 1 } };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.checked);
        f.checkProgress(step.checked, step.total);
        ViewHarness::settle();
        QQuickItem *bar = findShownItem(hosted.root(), QStringLiteral("checkProgressBar"));
        ASSERT_NE(bar, nullptr);
        EXPECT_DOUBLE_EQ(bar->property("progress").toReal(), step.fraction);
        const QString line = localized(u"backup.checkProgress", qint64(step.checked), qint64(step.total));
        EXPECT_TRUE(shownTexts(hosted.root()).contains(line)) << qPrintable(line) << '\n'
                                                              << qPrintable(shownTexts(hosted.root()).join(u'|'));
    }
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-check-progress.png"));

    // The answer is added before finish(), because a finished promise takes no more results and
    // the waiting side would find none.
    f.heldCheck->addResult(BackupService::CheckOutcome(BackupService::CheckResult::Passed));
    f.heldCheck->finish();
    ASSERT_TRUE(eventually(
        [&f] {
            f.drain();
            return f.dialog() != nullptr;
        },
        10000));
    ViewHarness::settle();
    EXPECT_EQ(findShownItem(hosted.root(), QStringLiteral("checkProgress")), nullptr);
    // Progress heard after the answer shows nothing.
    f.checkProgress(1, 2);
    ViewHarness::settle();
    EXPECT_EQ(findShownItem(hosted.root(), QStringLiteral("checkProgress")), nullptr);
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

// Unplugged mid-run: the card stays and says at once that the run failed,
// rather than only "connect an iPhone" until the phone is back; OK then
// brings the offline row.
TEST(BackupView, AnUnplugMidRunShowsTheFailureAtOnce)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    f.service.setPhase(DesignSystem::OperationPhase::running());
    HostedBackupPage hosted(f);
    ASSERT_NE(hosted.host, nullptr);
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-running.png"));
    hosted.root()->window()->show();
    ViewHarness::settle();
    // The phone goes first and the run fails after it, with no drain between them. The page
    // therefore takes in both changes together and must prefer the failure to the offline row.
    f.setPhone(std::nullopt);
    f.service.setPhase(DesignSystem::OperationPhase::failed(localized(u"backup.failed")));
    f.drain();
    ViewHarness::settle();
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-unplugged-failed.png"));
    QStringList texts = shownTexts(hosted.root());
    EXPECT_TRUE(texts.contains(localized(u"backup.failedTitle"))) << qPrintable(texts.join(u'|'));
    EXPECT_NE(findShownItem(hosted.root(), QStringLiteral("backupCard")), nullptr);
    EXPECT_EQ(findShownItem(hosted.root(), QStringLiteral("offlineRow")), nullptr);

    // Show Log on a desktop with no program for the file: the page says so
    // and names the file, rather than doing nothing visible.
    f.opensFiles = false;
    // This time the fixture itself reports that nothing opens the file, so there is no process to
    // wait for and one drain is enough to bring up the notice.
    ASSERT_TRUE(hosted.click("logButton"));
    f.drain();
    ViewHarness::settle();
    // Asserted and not merely expected, because opened.first() is read below and an empty list has
    // no first element.
    ASSERT_EQ(f.opened.size(), 1);
    EXPECT_EQ(f.dialogTitle(), localized(u"backup.logNotOpenedTitle"));
    texts = shownTexts(hosted.root());
    EXPECT_TRUE(texts.contains(localized(u"backup.logNotOpened", f.opened.first()))) << qPrintable(texts.join(u'|'));
    keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-log-not-opened.png"));
    // A notice has one button, its Close.
    EXPECT_EQ(findShownItem(hosted.root(), QStringLiteral("dialogPrimaryButton")), nullptr);
    ASSERT_TRUE(hosted.click("dialogSecondaryButton"));
    f.drain();
    EXPECT_EQ(f.dialog(), nullptr);

    // Dismissing the failure is the step that lets the offline row in: the phone has been away
    // since before the failure, and the failure was what kept the card in its place.
    f.card().resetStatus();
    f.drain();
    ViewHarness::settle();
    texts = shownTexts(hosted.root());
    EXPECT_FALSE(texts.contains(localized(u"backup.failedTitle"))) << qPrintable(texts.join(u'|'));
    EXPECT_NE(findShownItem(hosted.root(), QStringLiteral("offlineRow")), nullptr);
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

// A drive that can neither share files nor hold a byte copy of the previous
// backup: Back Up Now asks before it goes on without a safety copy; only the
// user's yes starts the engine, a no leaves the run unstarted and says why.
TEST(BackupView, WithNoRoomForASafetyCopyBackUpNowAsksAndGoesOnOnlyOnYes)
{
    // Each case is one answer to the question: the button to click and whether the engine may
    // start after it. Everything before the click is the same, so a difference afterwards comes
    // from the answer.
    struct Case
    {
        const char *name;
        const char *button;
        bool runs;
    };
    const Case cases[] = {
        { "back up anyway", "dialogPrimaryButton", true },
        { "cancel", "dialogSecondaryButton", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MessageCatcher messages;
        PageFixture f;
        // The presenter's delayed steps run at once, whatever delay they ask for. The dialog then
        // appears within the loop of drains below and does not depend on a timer.
        f.presenter.schedule = [](int, std::function<void()> step) { step(); };
        f.startsRealBackups = true;
        // The attempt to keep the previous backup is answered with NoRoom, the status that leads
        // to the question. A backup must exist already, or there would be nothing to make a safety
        // copy of.
        f.keepAnswer = BackupService::SafetyCopy { BackupService::SafetyCopy::Status::NoRoom, {}, {}, false, true };
        f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
        HostedBackupPage hosted(f);
        ASSERT_NE(hosted.host, nullptr);
        keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)),
            QStringLiteral("backups-ask-safety-copy-before.png"));
        hosted.root()->window()->show();
        ViewHarness::settle();

        ASSERT_TRUE(hosted.click("startButton"));
        // The run waits for the size calculations the page started, on workers.
        for (int i = 0; i < 50 && !f.dialog(); ++i) {
            // First the workers finish, then drain() delivers their results, which may queue
            // further work; so the pair is repeated until the dialog is there. The limit of 50
            // rounds turns a dialog that does not come into a failed assertion instead of an
            // endless loop.
            WorkerPools::shared().longJobs().waitForDone();
            f.drain();
        }
        ASSERT_EQ(f.dialogTitle(), localized(u"backup.noSafetyCopyTitle"));
        EXPECT_EQ(f.dialogMessage(), localized(u"backup.noSafetyCopyMessage"));
        EXPECT_TRUE(f.service.isAskingAboutSafetyCopy());
        EXPECT_TRUE(f.engineRuns.isEmpty()) << "nothing runs before the answer";
        keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)), QStringLiteral("backups-ask-safety-copy.png"));

        ASSERT_TRUE(hosted.click(c.button));
        // A yes marks the run on a worker before the engine starts.
        WorkerPools::shared().longJobs().waitForDone();
        f.drain();
        EXPECT_FALSE(f.dialog());
        EXPECT_FALSE(f.service.isAskingAboutSafetyCopy());
        if (c.runs) {
            ASSERT_EQ(f.engineRuns.size(), 1);
            EXPECT_EQ(f.engineRuns.first().command, BACKUP_ENGINE_BACKUP);
            // The engine has to get the fixture's real folder. The records set by hand above only
            // describe a backup and say nothing about where the new one goes.
            EXPECT_EQ(f.engineRuns.first().directory, f.realBackupFolder.filePath(QStringLiteral("backups")));
            EXPECT_EQ(f.service.phase(), DesignSystem::OperationPhase::running());
        } else {
            EXPECT_TRUE(f.engineRuns.isEmpty());
            // A no is kept as a failed phase with the reason as its message, the same kind of
            // phase a real failure has. The phase alone does not tell the two apart; the card's
            // headline does, which is why the texts are checked as well.
            EXPECT_EQ(f.service.phase(), DesignSystem::OperationPhase::failed(localized(u"backup.safetyCopyNoRoom")));
            // The user's Cancel stopped it: not a failure.
            const QStringList texts = shownTexts(hosted.root());
            EXPECT_TRUE(texts.contains(localized(u"backup.cancelledTitle"))) << qPrintable(texts.join(u'|'));
            EXPECT_FALSE(texts.contains(localized(u"backup.failedTitle"))) << qPrintable(texts.join(u'|'));
        }
        keep(hosted.harness.render(hosted.host.get(), QSize(900, 700)),
            QStringLiteral("backups-ask-safety-copy-%1.png").arg(c.runs ? u"yes" : u"no"));
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

// Unplugged while the question is up: a yes given afterwards starts nothing.
TEST(BackupView, ASafetyCopyQuestionAnsweredAfterTheUnplugStartsNothing)
{
    PageFixture f;
    f.presenter.schedule = [](int, std::function<void()> step) { step(); };
    f.startsRealBackups = true;
    f.keepAnswer = BackupService::SafetyCopy { BackupService::SafetyCopy::Status::NoRoom, {}, {}, false, true };
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    // The backup is started through the card's model without a window, since only the service and
    // the dialog matter here. The fixture's confirm() stands for the click on the primary button.
    f.card().startBackup();
    for (int i = 0; i < 50 && !f.dialog(); ++i) {
        WorkerPools::shared().longJobs().waitForDone();
        f.drain();
    }
    ASSERT_EQ(f.dialogTitle(), localized(u"backup.noSafetyCopyTitle"));
    f.reconnect();
    // The yes comes after the connection has changed, so it must not count for the run that asked.
    // The outcome is the same as for a no: no engine run, and the phase keeps the reason that
    // there was no room.
    f.confirm();
    EXPECT_TRUE(f.engineRuns.isEmpty());
    EXPECT_EQ(f.service.phase(), DesignSystem::OperationPhase::failed(localized(u"backup.safetyCopyNoRoom")));
}

TEST(BackupView, TheCompactCardOnTheDashboard)
{
    PageFixture f;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addSecs(-7200)) });
    ViewHarness harness;
    // The card is created by itself from the QML module, with the same card model that the full
    // page uses. The compact property alone makes it the dashboard's form, and the expectations
    // below show what this form leaves out.
    QObject *card = harness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupCard"),
        { { QStringLiteral("model"), QVariant::fromValue(f.page->card()) }, { QStringLiteral("compact"), true },
            { QStringLiteral("hasManage"), true } });
    ASSERT_NE(card, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(card)->setWidth(560);
    keep(harness.render(card, QSize(560, 110)), QStringLiteral("backup-card-compact.png"));
    EXPECT_TRUE(shows(card, "manageButton"));
    EXPECT_FALSE(shows(card, "turnOnEncryption"));
    EXPECT_TRUE(shows(card, "compactHeadline"));
    // The run has begun but has reported no progress, so the percentage must already be there and
    // read 0%, along with a way to cancel.
    f.service.setPhase(DesignSystem::OperationPhase::running());
    f.drain();
    keep(harness.render(card, QSize(560, 110)), QStringLiteral("backup-card-compact-preparing.png"));
    EXPECT_TRUE(shows(card, "largePercent"));
    EXPECT_TRUE(shows(card, "cancelButton"));
    EXPECT_TRUE(shownTexts(card).contains(QStringLiteral("0%")));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// The automatic backup of a phone whose backup folder's drive is unplugged:
// the scheduler's run fails in the service, and the card says why in both
// its forms, the dashboard's compact one included, in the words a backup
// started by hand would have left.
TEST(BackupView, AnAutomaticBackupThatFailsSaysWhyOnTheCard)
{
    PageFixture f;
    // The path lies below a temporary folder in which no USB folder is made, so the chosen folder
    // is really absent on disk. The service finds this out for itself; no state is put into its
    // mouth here.
    const QString chosen = f.realBackupFolder.filePath(QStringLiteral("USB/Backups"));
    f.folderChoice = BackupFolderChoice { chosen, std::nullopt };
    f.settings->setValue(SettingsKey::autoBackupInterval, rawValue(AutoBackupInterval::Daily));
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-2)) });
    ViewHarness harness;
    QObject *compact = harness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupCard"),
        { { QStringLiteral("model"), QVariant::fromValue(f.page->card()) }, { QStringLiteral("compact"), true },
            { QStringLiteral("hasManage"), true } });
    ASSERT_NE(compact, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(compact)->setWidth(560);

    // The scheduler is the real one, with surroundings supplied by the test. Its callbacks hold
    // references to the fixture, so it is declared after the fixture and goes before it.
    AutoBackupScheduler scheduler;
    AutoBackupScheduler::Environment environment;
    environment.deviceState = [&f] { return f.state; };
    environment.phones = [] {
        return QList<PhoneSummary> { { pageUdid, QStringLiteral("Office"), std::nullopt, false } };
    };
    environment.isApplicationActive = [] { return true; };
    environment.clock = &f.clock;
    environment.settings = f.settings.get();
    // A reference into environment, which must be filled before setEnvironment() takes the object
    // by move. After that it refers to a moved-from object and must not be used to change the
    // scheduler.
    AutoBackupScheduler::Backups &backups = environment.backups;
    backups.scannedDirectory = [chosen] { return std::optional(chosen); };
    backups.backupDirectory = [chosen] { return chosen; };
    backups.existingBackups = [&f] { return f.service.existingBackups(); };
    // The request goes to the real service with its values unchanged, so an automatic backup fails
    // on the same path as one started by hand, and the phase it leaves is what both cards read.
    backups.startBackup = [&f](const AutoBackupScheduler::StartRequest &request) {
        return f.service.startBackup(request.udid, request.isWireless, request.destination, request.automatic,
            request.deviceName, request.retention);
    };
    backups.phase = [&f] { return f.service.phase(); };
    scheduler.setEnvironment(std::move(environment));
    scheduler.start([] { return std::optional(false); });
    bool ended = false;
    // The callback writes to a local variable, so the test must not return while an evaluation is
    // pending; the loop below and the assertion on ended see to that.
    scheduler.evaluate([&ended] { ended = true; });
    // The folder's drive is asked on a worker.
    for (int i = 0; i < 50 && !ended; ++i) {
        WorkerPools::shared().longJobs().waitForDone();
        f.drain();
    }
    ASSERT_TRUE(ended);
    scheduler.stop();
    f.drain();

    const QString why = localized(u"backup.error.driveAbsent", chosen);
    ASSERT_EQ(f.service.phase(), DesignSystem::OperationPhase::failed(why));
    EXPECT_TRUE(f.service.isAutomatic());
    // The run must not create the missing folder. Doing so would put the backup on the disk
    // beneath the place where the drive is mounted, and the absent drive would then look present.
    EXPECT_FALSE(QFileInfo::exists(chosen));
    const auto saysWhy = [&why](const QStringList &texts) {
        return std::any_of(texts.begin(), texts.end(), [&why](const QString &t) { return t.contains(why); });
    };
    // The height is 160 here, against 110 for the compact card in its ordinary states, which
    // leaves room in the picture for the reason of the failure.
    keep(harness.render(compact, QSize(560, 160)), QStringLiteral("backup-card-compact-auto-failed.png"));
    QStringList texts = shownTexts(compact);
    EXPECT_TRUE(texts.contains(localized(u"backup.failedTitle"))) << qPrintable(texts.join(u'|'));
    EXPECT_TRUE(saysWhy(texts)) << qPrintable(texts.join(u'|'));
    EXPECT_TRUE(shows(compact, "retryButton"));

    // The page in a window of its own, beside the dashboard's card.
    ViewHarness pageHarness;
    const Rendered page = renderPage(pageHarness, f, QStringLiteral("backups-auto-failed.png"));
    ASSERT_NE(page.view, nullptr) << pageHarness.warnings().join(QLatin1Char('\n')).toStdString();
    texts = shownTexts(page.view);
    EXPECT_TRUE(saysWhy(texts)) << qPrintable(texts.join(u'|'));

    // Once read, the reason goes with the failure.
    f.card().resetStatus();
    f.drain();
    EXPECT_FALSE(saysWhy(shownTexts(compact))) << qPrintable(shownTexts(compact).join(u'|'));
    EXPECT_FALSE(shows(compact, "compactDetail"));
    EXPECT_FALSE(saysWhy(shownTexts(page.view))) << qPrintable(shownTexts(page.view).join(u'|'));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(pageHarness.warnings().isEmpty()) << pageHarness.warnings().join(QLatin1Char('\n')).toStdString();
}

// The chosen folder's drive is not connected: both forms of the card say so
// instead of "not backed up yet", and once the drive is back they show the
// phone's last backup again.
TEST(BackupView, TheCardSaysTheBackupDriveIsNotConnected)
{
    PageFixture f;
    const QString chosen = QStringLiteral("/media/ada/USB/Backups");
    f.settings->setValue(SettingsKey::backupDirectory, chosen);
    f.folderChoice = BackupFolderChoice { chosen, std::nullopt };
    // The state of the folder is supplied by the fixture, so the path need not exist on the
    // computer that runs the tests. The setting and the folder choice both name it, so the page
    // can quote it in its detail text.
    f.driveCheck = { BackupFolderState::DriveAbsent, std::nullopt };
    ViewHarness harness;
    QObject *compact = harness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupCard"),
        { { QStringLiteral("model"), QVariant::fromValue(f.page->card()) }, { QStringLiteral("compact"), true },
            { QStringLiteral("hasManage"), true } });
    ASSERT_NE(compact, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(compact)->setWidth(560);
    ViewHarness pageHarness;
    const Rendered page = renderPage(pageHarness, f, QStringLiteral("backups-drive-absent.png"));
    ASSERT_NE(page.view, nullptr) << pageHarness.warnings().join(QLatin1Char('\n')).toStdString();

    // The question about the drive is answered after this call returns. Only the drain() that
    // follows brings the answer to the service and to both views, which already exist and so must
    // update in place.
    f.service.refreshBackups(false);
    f.drain();
    EXPECT_TRUE(f.service.driveAbsent());
    const QString title = localized(u"backup.card.driveAbsent");
    const QString detail = localized(u"backup.card.driveAbsentDetail", chosen);
    for (QObject *view : { compact, page.view }) {
        const QStringList texts = shownTexts(view);
        EXPECT_TRUE(texts.contains(title)) << qPrintable(texts.join(u'|'));
        EXPECT_FALSE(texts.contains(localized(u"dashboard.backupNever"))) << qPrintable(texts.join(u'|'));
    }
    // The full form says which drive to connect.
    const QStringList full = shownTexts(page.view);
    EXPECT_TRUE(std::any_of(full.begin(), full.end(), [&](const QString &t) { return t.contains(detail); }))
        << qPrintable(full.join(u'|'));
    keep(harness.render(compact, QSize(560, 160)), QStringLiteral("backup-card-compact-drive-absent.png"));

    // A default answer stands for a drive that is present again. It is set along with the backups
    // before the next refresh, because the refresh is what clears the absent state.
    f.driveCheck = {};
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-2)) });
    f.service.refreshBackups(false);
    f.drain();
    EXPECT_FALSE(f.service.driveAbsent());
    for (QObject *view : { compact, page.view }) {
        const QStringList texts = shownTexts(view);
        EXPECT_FALSE(texts.contains(title)) << qPrintable(texts.join(u'|'));
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const QString &t) {
            // Filling in an empty date and trimming the end leaves the fixed start of the
            // sentence: a text like "Last: %1" becomes "Last:". This works as long as the date
            // stands at the end of the translated text, and it spares the test from working out
            // the relative date.
            return t.startsWith(localized(u"dashboard.backupLast", QString()).trimmed());
        })) << qPrintable(texts.join(u'|'));
    }
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(pageHarness.warnings().isEmpty()) << pageHarness.warnings().join(QLatin1Char('\n')).toStdString();
}

// An encryption or password command that fails on its way says why in the
// dialog the user is looking at, for each cause the engine tells: started
// from the card's button, answered in its dialog, read off the window. Only
// a password the phone turned down asks for it again.
TEST(BackupView, AFailedEncryptionCommandSaysItsCauseInTheDialog)
{
    using Outcome = BackupService::CommandOutcome;
    // The result is what the engine is made to report, and cause is the text expected from it. The
    // name serves only to tell the cases apart in the output.
    struct Kind
    {
        const char *name;
        EngineResult result;
        QString cause;
    };
    // The busy case and the case with code 5 are both phone errors, and only the code separates
    // their texts. The last case takes its wording from strerror, so the expected text follows the
    // system the test runs on.
    const Kind kinds[] = {
        { "unplugged", EngineResult::failed(EngineCause::ConnectionLost), localized(u"backup.command.connectionLost") },
        { "busy", EngineResult::phoneError(BackupService::engineBusyCode), localized(u"backup.error.busy") },
        { "the phone's error", EngineResult::phoneError(5), localized(u"backup.command.phoneCode", qint64(5)) },
        { "an unreadable reply", EngineResult::failed(EngineCause::UnreadableReply),
            localized(u"backup.command.unreadableReply") },
        { "this computer's error", EngineResult::failed(EngineCause::HostWriteError, EIO),
            localized(u"backup.command.hostError", QString::fromLocal8Bit(std::strerror(EIO))) },
    };
    const auto said = [](HostedBackupPage &hosted, const QString &text) {
        const QStringList texts = shownTexts(hosted.root());
        return std::any_of(texts.begin(), texts.end(), [&text](const QString &t) { return t.contains(text); });
    };
    // Three commands with five causes would be fifteen runs. The phone's own refusal is skipped
    // for the two commands that need the current password, which leaves thirteen: five for turning
    // on and four for each of the others.
    for (const char *command : { "turn on", "turn off", "change password" }) {
        const bool on = std::strcmp(command, "turn on") == 0;
        const bool change = std::strcmp(command, "change password") == 0;
        for (const Kind &kind : kinds) {
            // Turning off or changing, the phone's own refusal is the
            // password turned down: asked again below.
            if (!on && kind.result.cause == EngineCause::PhoneError
                && kind.result.phoneCode != BackupService::engineBusyCode)
                continue;
            SCOPED_TRACE(std::string(command) + ", " + kind.name);
            PageFixture f;
            ConnectedDevice phone = pagePhone();
            // The starting state has to suit the command: turning on needs a phone without
            // encryption, while turning off and changing the password need one that has it.
            phone.info.profile.backupEncrypted = !on;
            f.setPhone(phone);
            // One prepared outcome for one command. The count of commands checked further down
            // shows that a failure with a known cause is reported and not tried again.
            f.commandOutcomes = { Outcome::of(kind.result) };
            f.drain();
            HostedBackupPage hosted(f);
            ASSERT_NE(hosted.host, nullptr);
            hosted.harness.render(hosted.host.get(), QSize(900, 700));
            hosted.root()->window()->show();
            ViewHarness::settle();
            if (on) {
                ASSERT_TRUE(hosted.click("turnOnEncryption"));
            } else {
                if (change)
                    f.card().askCurrentPassword(false);
                else
                    f.card().askEncryptionChange(false, false);
                f.drain();
                ViewHarness::settle();
            }
            // The dialog the view shows answers as its primary button does.
            ASSERT_TRUE(eventually(
                [&] {
                    f.drain();
                    return findShownItem(hosted.root(), QStringLiteral("dialogPasswordField")) != nullptr;
                },
                10000));
            // Turning on and off take one password. A change asks twice, so the first answer is
            // the current password and the second the new one; the command can be sent only after
            // both.
            f.confirm(QStringLiteral("s3cret"));
            if (change)
                f.confirm(QStringLiteral("n3w"));
            // The sentence that names the failed command is separate from the cause, and both must
            // appear, so the reader learns what failed as well as why.
            const QString failed = localized(on ? u"backup.encryption.onFailed"
                    : change                    ? u"backup.password.failed"
                                                : u"backup.encryption.offFailed");
            // The commas run drain() and settle() first and discard their values; the last
            // expression alone decides whether the wait is over. The cause may be part of a longer
            // text, hence the search inside the texts.
            ASSERT_TRUE(eventually([&] { return f.drain(), ViewHarness::settle(), said(hosted, kind.cause); }, 10000))
                << qPrintable(shownTexts(hosted.root()).join(u'|'));
            EXPECT_TRUE(said(hosted, failed)) << qPrintable(shownTexts(hosted.root()).join(u'|'));
            EXPECT_EQ(f.commands.size(), 1);
            EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
        }
    }

    // A password the phone turned down (its error 5 here, as any but busy)
    // is asked again, not reported.
    PageFixture f;
    ConnectedDevice phone = pagePhone();
    phone.info.profile.backupEncrypted = true;
    f.setPhone(phone);
    // The same result that counted as a plain failure for turning on means a refused password
    // here. The expected message belongs to the dialog that asks again and contains no cause.
    f.commandOutcomes = { Outcome::of(EngineResult::phoneError(5)) };
    f.card().askEncryptionChange(false, false);
    f.confirm(QStringLiteral("wrong"));
    EXPECT_EQ(f.dialogMessage(), localized(u"backup.encryption.offRefused"));
}

// A run ending reshapes the card (a failure says why on up to four lines):
// the list below it moves to its new place over the reveal ease, and at
// once under reduce motion.
TEST(BackupView, TheListMovesToItsPlaceWhenARunEndsAndAtOnceUnderReduceMotion)
{
    for (const bool reduce : { true, false }) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        PageFixture f;
        f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addSecs(-7200)) });
        f.service.setPhase(DesignSystem::OperationPhase::running());
        f.drain();
        ViewHarness harness;
        Rendered page = renderPage(harness, f, QStringLiteral("backups-running.png"));
        ASSERT_NE(page.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
        // The expression runs in the page's own QML context, where the name DesignTokens can be
        // resolved. Both values are set outright, so the test does not depend on what the system
        // prefers.
        QQmlExpression(qmlContext(page.view), page.view,
            reduce ? QStringLiteral("DesignTokens.reduceMotion = true")
                   : QStringLiteral("DesignTokens.reduceMotion = false"))
            .evaluate();
        auto *root = qobject_cast<QQuickItem *>(page.view);
        QQuickItem *list = findShownItem(root, QStringLiteral("listSection"));
        QQuickItem *card = findShownItem(root, QStringLiteral("cardBlock"));
        ASSERT_TRUE(list && card);
        // The place of the list while the run is under way, taken after a first render has laid
        // out the page. Without that layout there would be no meaningful position to compare with.
        const qreal before = list->y();

        f.service.setPhase(DesignSystem::OperationPhase::failed(
            QStringLiteral("The phone stopped answering while its files were being copied, so the backup could not "
                           "finish. Nothing on the phone was changed, and the previous backup is kept as it was.")));
        f.drain();
        keep(harness.render(page.view, QSize(720, 620)), QStringLiteral("backups-run-failed.png"));
        // The list belongs 20 below the lower edge of the card: with a card at 60 that is 200
        // high, the target is 280. It is worked out after the render above, because the new text
        // has to be laid out before the card has its final height.
        const qreal target = card->y() + card->height() + 20;
        // A precondition of the test: if the long reason did not change the height of the card,
        // the list would have nowhere to move and both variants would pass without showing
        // anything.
        ASSERT_NE(target, before) << "the card that says why is taller";
        if (reduce) {
            EXPECT_EQ(list->y(), target);
            continue;
        }
        // With motion on, the card already has its new height while the list is still between the
        // two places. This is what tells an eased move from a jump to the target.
        EXPECT_NE(list->y(), target) << "on its way";
        // The ease ends by itself; CTest's timeout ends one that never does.
        while (list->y() != target)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        EXPECT_EQ(list->y(), target);
    }
}

TEST(BackupView, AnEngagedRowShowsItsActionsAndTheCardItsPasswordMenu)
{
    PageFixture f;
    ConnectedDevice encrypted = pagePhone();
    encrypted.info.profile.backupEncrypted = true;
    f.setPhone(encrypted);
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addSecs(-90)),
        pageRecord(otherUdid, otherUdid, f.clock.now().addDays(-30)) });
    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Backup.Page"), QStringLiteral("BackupView"),
        { { QStringLiteral("model"), QVariant::fromValue(f.page.get()) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(view)->setWidth(720);
    // The row's swap appears at once, so the frame shows it as it ends up.
    QQmlExpression(qmlContext(view), view, QStringLiteral("DesignTokens.reduceMotion = true")).evaluate();
    // The menu is opened for the other phone's backup, not for that of the connected phone, so the
    // engaged row is the one that can offer to move its contents. The rectangle stands for the
    // place of the button the menu hangs from.
    f.page->showRowMenu(otherUdid, QRectF(600, 300, 60, 28));
    f.drain();
    keep(harness.render(view, QSize(720, 520)), QStringLiteral("backups-engaged-row.png"));
    EXPECT_TRUE(shows(view, "passwordMenu"));
    EXPECT_TRUE(shows(view, "badge"));
    // The row is named after the identifier of its backup, which for this record equals the
    // phone's identifier, as the record was made with otherUdid for both.
    QQuickItem *row = findShownItem(qobject_cast<QQuickItem *>(view), QStringLiteral("backupRow-") + otherUdid);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->property("active").toBool());
    QStringList texts;
    // The texts are gathered from this row alone, so an action shown by another row or by the card
    // could not satisfy the expectation.
    collectShownTexts(row, texts);
    EXPECT_TRUE(texts.contains(localized(u"restore.move"))) << texts.join(QLatin1Char('|')).toStdString();
    // Closing the menu is enough to release the row: its active state follows the open menu and is
    // not switched off separately.
    f.presenter.dismissMenuCard();
    f.drain();
    EXPECT_FALSE(row->property("active").toBool());
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}

// A backup of one phone ended; another phone becomes the current one: its
// card never says the other phone's outcome, nor offers that folder. The
// first phone's status stays while the first phone is shown.
TEST(BackupView, AFinishedBackupsStatusEndsWhenAnotherPhoneIsChosen)
{
    PageFixture f;
    f.presenter.schedule = [](int, std::function<void()> step) { step(); };
    f.startsRealBackups = true;
    f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-1)) });
    f.card().startBackup();
    // Every question that comes up before the engine starts is answered with yes, so the test does
    // not depend on how many there are. The loop ends as soon as the engine has been called, or
    // after 50 rounds, when the assertion below fails.
    for (int i = 0; i < 50 && f.engineRuns.isEmpty(); ++i) {
        if (f.dialog())
            f.confirm();
        WorkerPools::shared().longJobs().waitForDone();
        f.drain();
    }
    ASSERT_EQ(f.engineRuns.size(), 1);
    // The engine's answer is supplied by hand and precedes finish(). The service then still has
    // work of its own to do, so the second loop goes on until the phase is no longer running.
    f.runningEngine.addResult(EngineResult::succeeded());
    f.runningEngine.finish();
    for (int i = 0; i < 50 && f.service.phase().isRunning(); ++i) {
        WorkerPools::shared().longJobs().waitForDone();
        f.drain();
    }
    // Success and failure are both accepted, because the engine here copies no files and the test
    // is about a status that has ended, whichever it is. The headline is likewise read from the
    // card below and not written out.
    const auto finished = f.service.phase().kind();
    ASSERT_TRUE(finished == DesignSystem::OperationPhase::Kind::Succeeded
        || finished == DesignSystem::OperationPhase::Kind::Failed);
    ViewHarness harness;
    const Rendered before = renderPage(harness, f, QStringLiteral("backups-status-own-phone.png"));
    ASSERT_NE(before.view, nullptr) << harness.warnings().join(u'\n').toStdString();
    const QString outcome = f.card().headline();
    EXPECT_TRUE(shownTexts(before.view).contains(outcome));

    // What the application does when the current phone changes.
    f.service.endStatusOfOtherPhone(pageUdid);
    EXPECT_EQ(f.service.phase().kind(), finished) << "the same phone keeps its status";
    // The new phone is put in place first, then the old status is ended for it, and changed()
    // tells the page last, so the page takes up the other phone with the status already gone.
    f.state = DeviceStates::Connected { pagePhone(otherUdid) };
    f.service.endStatusOfOtherPhone(otherUdid);
    f.changed();
    harness.render(before.view, QSize(720, 620));
    keep(harness.render(before.view, QSize(720, 620)), QStringLiteral("backups-status-other-phone.png"));
    // The phase has to be Idle, not merely hidden: a page that only left out the old outcome would
    // show it again as soon as something redrew the card.
    EXPECT_EQ(f.service.phase().kind(), DesignSystem::OperationPhase::Kind::Idle);
    const QStringList texts = shownTexts(before.view);
    EXPECT_FALSE(texts.contains(outcome)) << qPrintable(texts.join(u'|'));
    EXPECT_FALSE(shows(before.view, "revealButton"));
    EXPECT_FALSE(shows(before.view, "doneButton"));
    EXPECT_TRUE(shows(before.view, "startButton"));
}
