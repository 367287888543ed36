// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "FakeFileChooser.h"
#include "FakeMediaModel.h"
#include "Media/Model/MediaExports.h"
#include "Media/Pages/MediaActionBarModel.h"
#include "Media/Pages/MediaPageDialogs.h"
#include "Media/Pages/MediaPageState.h"
#include "Platform/Text/Localized.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using DesignSystem::OperationPhase;

namespace {

// The ids are the numbers from 0 to n - 1 as text. The delete test depends on this: "1" and "2"
// are found in a catalogue of three, and "gone" is not.
QList<MediaItem> catalogue(int n)
{
    QList<MediaItem> items;
    for (int i = 0; i < n; ++i) {
        MediaItem item;
        item.id = QString::number(i);
        item.name = QStringLiteral("IMG_%1.JPG").arg(i);
        items.append(item);
    }
    return items;
}

} // namespace

// An activation needs three things: the page on screen, a connected phone and its identifier. Once
// the page has appeared, a new identifier or a reconnection asks for another.
TEST(MediaPageState, ActivatesOncePerConnectedPhone)
{
    MediaPageState state;
    QSignalSpy activations(&state, &MediaPageState::activationRequested);
    state.setConnected(true);
    state.setUdid(QStringLiteral("A"));
    EXPECT_EQ(activations.count(), 0); // not on screen yet
    state.appeared();
    ASSERT_EQ(activations.count(), 1);
    EXPECT_EQ(activations[0][0].toString(), u"A");

    // Properties set by name go through Qt's meta-object. A misspelt name would not fail here; it
    // would quietly create a dynamic property and leave the page state untouched.
    state.setProperty("scanning", true); // other changes activate nothing
    state.setUdid(QStringLiteral("B"));
    state.setConnected(false); // disconnection alone calls nothing
    state.setConnected(true); // the same phone back after a disconnection
    // The three are the first appearance, the change to phone B and the return of B. The
    // disconnection between the last two added none.
    ASSERT_EQ(activations.count(), 3);
    EXPECT_EQ(activations[1][0].toString(), u"B");
    EXPECT_EQ(activations[2][0].toString(), u"B");
}

TEST(MediaPageState, ScreensAndWatches)
{
    MediaPageState state;
    state.setConnected(true);
    // The phone has two items listed, yet the wireless connection hides them behind the cable
    // screen. Clearing the flag brings the working page back without a new listing.
    state.setProperty("wireless", true);
    state.setCatalogueCount(2);
    EXPECT_EQ(state.content(), MediaPageState::Content::NeedsCable);
    EXPECT_EQ(state.stateTitle(), localized(u"media.needsCable"));
    state.setProperty("wireless", false);
    EXPECT_EQ(state.content(), MediaPageState::Content::Working);

    QSignalSpy scans(&state, &MediaPageState::scanRequested);
    state.setAccessRestricted(true);
    state.setAccessRestricted(false);
    EXPECT_EQ(scans.count(), 0); // the working page shows: no watch
    // Emptying the catalogue brings up the state screen, which is what makes the next lock and
    // unlock count. The same pair of calls above asked for no scan.
    state.setCatalogueCount(0);
    state.setAccessRestricted(true);
    EXPECT_EQ(state.stateTitle(), localized(u"media.lockedTitle"));
    state.setAccessRestricted(false);
    EXPECT_EQ(scans.count(), 1); // unlocked while the locked screen showed
    // After the unlock the listing is still empty and incomplete, so the screen offers a retry.
    EXPECT_TRUE(state.stateRetry());

    QSignalSpy vanished(&state, &MediaPageState::viewerVanished);
    state.setProperty("viewerItemExists", true);
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::Viewer);
    // The item going away does not by itself report a vanished viewer. The signal comes when the
    // item is also marked missing, which separates a deletion from an ordinary close.
    state.setProperty("viewerItemExists", false);
    state.setViewerItemMissing(true); // deleted while shown
    EXPECT_EQ(vanished.count(), 1);
    // Setting the same value again is not a new event, so the count stays at 1.
    state.setViewerItemMissing(true);
    EXPECT_EQ(vanished.count(), 1);
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::None);
}

// A cut listing is told by the state screen while nothing is listed and by
// the notice over the working page; closing the notice is the page's own
// business, and only a listing that got through lets a later cut show it again.
TEST(MediaPageState, ACutListingShowsOnTheStateScreenOrAsANoticeUntilAListingGetsThrough)
{
    MediaPageState state;
    QSignalSpy dismissed(&state, &MediaPageState::noticeDismissed);
    state.setConnected(true);
    // The scan is still running when the listing fails. The cut outranks the loading state, so the
    // screen shows the unreadable title with a retry and no spinner.
    state.setProperty("scanning", true);
    state.setListingFailed(true);
    EXPECT_EQ(state.content(), MediaPageState::Content::StateScreen);
    EXPECT_EQ(state.stateTitle(), localized(u"media.unreadableTitle"));
    EXPECT_TRUE(state.stateRetry());
    EXPECT_FALSE(state.stateSpinner());
    EXPECT_EQ(state.noticeForm(), nullptr); // the screen says it already

    // Items arriving switch the page from the state screen to the working page. The failure flag
    // has not changed, but it now has to be told by the overlay, so the notice appears without a
    // new call to setListingFailed.
    state.setCatalogueCount(40);
    ASSERT_EQ(state.overlay(), MediaPageState::Overlay::ListingFailed);
    ASSERT_NE(state.noticeForm(), nullptr);
    EXPECT_EQ(state.noticeForm()->paragraphs(), QStringList { localized(u"media.unreadableTitle") });
    state.noticeForm()->answerSecondary();
    EXPECT_EQ(dismissed.count(), 0); // no model phase to close
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::None);
    EXPECT_EQ(state.noticeForm(), nullptr);
    // Reporting the same failure again does not reopen a notice the user has closed.
    state.setListingFailed(true);
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::None);

    // A successful listing shows nothing itself, but it clears the memory of the closed notice.
    // The next failure is then a new one and shows again.
    state.setListingFailed(false);
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::None);
    state.setListingFailed(true);
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::ListingFailed);
    // Closing from the page has the same effect as the notice's own button: the overlay goes and
    // no noticeDismissed is sent.
    state.dismissNotice();
    EXPECT_EQ(state.overlay(), MediaPageState::Overlay::None);
    EXPECT_EQ(dismissed.count(), 0);
}

TEST(MediaPageState, FailureNoticeClosesItsPhase)
{
    MediaPageState state;
    QSignalSpy dismissed(&state, &MediaPageState::noticeDismissed);
    EXPECT_EQ(state.noticeForm(), nullptr);
    // OperationPhase is a custom type, so it has to be wrapped in a QVariant before it can be set
    // by name.
    state.setProperty(
        "deletePhase", QVariant::fromValue(OperationPhase::failed(QStringLiteral("The phone went away."))));
    ASSERT_NE(state.noticeForm(), nullptr);
    EXPECT_EQ(state.noticeForm()->title(), localized(u"media.libraryTitle"));
    EXPECT_EQ(state.noticeForm()->paragraphs(), QStringList { QStringLiteral("The phone went away.") });
    // A failure notice has nothing to confirm, so it offers just the secondary answer, which
    // closes it.
    EXPECT_FALSE(state.noticeForm()->hasPrimary());
    state.noticeForm()->answerSecondary();
    ASSERT_EQ(dismissed.count(), 1);
    // The signal names the overlay that was closed, which tells the receiver which operation's
    // phase to close.
    EXPECT_EQ(dismissed[0][0].value<MediaPageState::Overlay>(), MediaPageState::Overlay::DeleteFailed);

    // A failed export with a result is the action bar's to report.
    state.setProperty("deletePhase", QVariant::fromValue(OperationPhase::idle()));
    state.setProperty("hasExportResult", true);
    state.setProperty("phase", QVariant::fromValue(OperationPhase::failed(QStringLiteral("x"))));
    EXPECT_EQ(state.noticeForm(), nullptr);
    // The failed export is still set at this point. The preview failure shows over it with a title
    // of its own, where the delete failure used the library title.
    state.setProperty("previewPhase", QVariant::fromValue(OperationPhase::failed(QStringLiteral("y"))));
    ASSERT_NE(state.noticeForm(), nullptr);
    EXPECT_EQ(state.noticeForm()->title(), localized(u"media.previewFailed"));
    state.dismissNotice();
    EXPECT_EQ(dismissed.last()[0].value<MediaPageState::Overlay>(), MediaPageState::Overlay::PreviewFailed);
}

TEST(MediaPageDialogs, DeleteActsOnlyForTheSamePhoneAndSelection)
{
    DesignSystem::MenuCardPresenter presenter;
    // Runs each scheduled step at once and ignores the delay. The dialog then opens and closes
    // within the call, and the test needs no event loop.
    presenter.schedule = [](int, std::function<void()> step) { step(); };
    // The meanwhile step runs between opening the dialog and confirming it. That is the gap in
    // which the phone or the selection can change under an open question.
    struct Case
    {
        const char *name;
        std::function<void(MediaPageDialogs &)> meanwhile;
        bool deletes;
    };
    const Case cases[] = {
        { "unchanged", [](MediaPageDialogs &) {}, true },
        { "reconnected", [](MediaPageDialogs &d) { d.setProperty("connectionID", QStringLiteral("c2")); }, false },
        { "another phone", [](MediaPageDialogs &d) { d.setProperty("udid", QStringLiteral("B")); }, false },
        { "unplugged", [](MediaPageDialogs &d) { d.setProperty("connected", false); }, false },
        { "selection changed",
            [](MediaPageDialogs &d) { d.setProperty("selectedIDs", QStringList { QStringLiteral("1") }); }, false },
        { "same selection, other order",
            [](MediaPageDialogs &d) {
                d.setProperty("selectedIDs", QStringList { QStringLiteral("2"), QStringLiteral("1") });
            },
            true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MediaPageDialogs dialogs;
        dialogs.setProperty("connected", true);
        dialogs.setProperty("udid", QStringLiteral("A"));
        dialogs.setProperty("connectionID", QStringLiteral("c1"));
        // "gone" is selected but not in the catalogue, so three selected ids yield two catalogue
        // items.
        dialogs.setProperty(
            "selectedIDs", QStringList { QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("gone") });
        FakeScanner scanner;
        scanner.setItems(catalogue(3));
        dialogs.setCatalog(&scanner);
        EXPECT_EQ(dialogs.selectedCatalogItems().size(), 2);
        // This case later sets "2", "1". The selection must hold the same two ids before the
        // dialog opens, or dropping "gone" would make it a real change and hide what the
        // reordering does.
        if (QString(QLatin1String(c.name)).startsWith(u"same"))
            dialogs.setProperty("selectedIDs", QStringList { QStringLiteral("1"), QStringLiteral("2") });
        QSignalSpy confirmed(&dialogs, &MediaPageDialogs::deleteConfirmed);
        dialogs.confirmDelete(&presenter, 1, 0);
        ASSERT_TRUE(presenter.hasDialog());
        // The count is the selection's, held and shared notes follow.
        EXPECT_TRUE(presenter.dialogForm()->destructive());
        c.meanwhile(dialogs);
        // The primary answer compares the phone, connection and selection with those from when the
        // dialog opened. Any difference drops the delete without a signal; the order of the ids
        // does not count as one.
        presenter.dialogForm()->answerPrimary();
        EXPECT_EQ(confirmed.count(), c.deletes ? 1 : 0);
    }

    MediaPageDialogs offline;
    offline.confirmDelete(&presenter, 0, 0);
    // The presenter is the one used in the loop, so this also needs the last answered dialog to be
    // gone. Without a phone no new one opens.
    EXPECT_FALSE(presenter.hasDialog());
}

TEST(MediaPageDialogs, FolderChoiceStartsAnExportOnlyWhenNothingMovedOn)
{
    MediaPageDialogs dialogs;
    QSignalSpy exports(&dialogs, &MediaPageDialogs::exportRequested);
    EXPECT_FALSE(dialogs.beginFolderChoice()); // no phone: no panel
    dialogs.setProperty("connected", true);
    dialogs.setProperty("udid", QStringLiteral("A"));
    dialogs.setProperty("connectionID", QStringLiteral("c1"));
    dialogs.setProperty("selectedIDs", QStringList { QStringLiteral("1") });

    // beginFolderChoice remembers the phone, connection and selection, and finishFolderChoice
    // exports only if they still match. Here the selection grows from one id to two in between, so
    // the chosen folder is dropped.
    ASSERT_TRUE(dialogs.beginFolderChoice());
    dialogs.setProperty("selectedIDs", QStringList { QStringLiteral("1"), QStringLiteral("2") });
    dialogs.finishFolderChoice(QUrl::fromLocalFile(QStringLiteral("/tmp/out")));
    EXPECT_EQ(exports.count(), 0);

    // A new choice takes a new snapshot, so the larger selection is now the expected one. This
    // time the disconnection is what stops the export.
    ASSERT_TRUE(dialogs.beginFolderChoice());
    dialogs.setProperty("connected", false);
    dialogs.finishFolderChoice(QUrl::fromLocalFile(QStringLiteral("/tmp/out")));
    EXPECT_EQ(exports.count(), 0);

    dialogs.setProperty("connected", true);
    ASSERT_TRUE(dialogs.beginFolderChoice());
    dialogs.finishFolderChoice(QUrl::fromLocalFile(QStringLiteral("/tmp/out")));
    ASSERT_EQ(exports.count(), 1);
    EXPECT_EQ(exports[0][0].toUrl().toLocalFile(), u"/tmp/out");
    // The first answer used up the pending choice, so a second one finds nothing to complete.
    dialogs.finishFolderChoice(QUrl::fromLocalFile(QStringLiteral("/tmp/again"))); // one answer per panel
    EXPECT_EQ(exports.count(), 1);
}

TEST(MediaPageDialogs, TheExportFolderIsAskedOfTheDesktopChooserAtTheStoredFolder)
{
    // The chooser is not handed to the dialogs. It records the requests that reach it and lets the
    // test give the answer.
    QivoTest::FakeFileChooser chooser;
    MediaPageDialogs dialogs;
    QSignalSpy exports(&dialogs, &MediaPageDialogs::exportRequested);
    dialogs.chooseExportFolder(QUrl::fromLocalFile(QStringLiteral("/tmp/earlier")));
    EXPECT_TRUE(chooser.requests.isEmpty()) << "no phone: no chooser";

    dialogs.setProperty("connected", true);
    dialogs.setProperty("udid", QStringLiteral("A"));
    dialogs.setProperty("connectionID", QStringLiteral("c1"));
    // The URL reaches the chooser as a plain local path. No selection is set anywhere in this
    // test: a connected phone is enough to ask for a folder and to export.
    dialogs.chooseExportFolder(QUrl::fromLocalFile(QStringLiteral("/tmp/earlier")));
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::Folder);
    EXPECT_EQ(chooser.requests.last().startFolder, QStringLiteral("/tmp/earlier"));
    EXPECT_EQ(chooser.requests.last().acceptLabel, localized(u"media.chooseFolder"));
    // An answer of nullopt is the user's cancel. It ends this request without an export.
    chooser.answer(std::nullopt);
    EXPECT_EQ(exports.count(), 0);

    // Asked again before the first answered: the first one's cancel leaves
    // the second waiting, and its folder exports.
    dialogs.chooseExportFolder(QUrl());
    dialogs.chooseExportFolder(QUrl());
    EXPECT_TRUE(chooser.requests.last().startFolder.isEmpty());
    chooser.answer(QStringList { QStringLiteral("/tmp/out") });
    ASSERT_EQ(exports.count(), 1);
    EXPECT_EQ(exports[0][0].toUrl().toLocalFile(), u"/tmp/out");

    // The phone reconnected while the chooser was open: nothing exports.
    dialogs.chooseExportFolder(QUrl());
    // The phone is still connected and has the same identifier, but a new connection id is enough
    // to make the pending choice stale.
    dialogs.setProperty("connectionID", QStringLiteral("c2"));
    chooser.answer(QStringList { QStringLiteral("/tmp/out") });
    EXPECT_EQ(exports.count(), 1);
}

TEST(MediaActionBarModel, ResultTextsAndLink)
{
    MediaActionBarModel bar;
    MediaExportResult result;
    result.destination = QStringLiteral("/tmp/export");
    result.failure = MediaExportFailure { MediaExportFailure::Reason::DiskFull, std::nullopt,
        QStringLiteral("Backup Drive"), 12'000, 0 };
    // The expected text comes from the same function the bar uses. The fatal check below makes
    // sure it names the drive, so the tooltip comparisons cannot pass on a text without it.
    const QString full = MediaExports::failureText(*result.failure);
    ASSERT_TRUE(full.contains(QStringLiteral("Backup Drive")));
    MediaExportManifest::ManifestEntry entry;
    entry.id = QStringLiteral("1");
    entry.exportedSize = 10;
    result.manifest.items = { entry };
    bar.setExportResult(QVariant::fromValue(result));
    // Nothing verified: plain text whose tooltip is the failure.
    EXPECT_FALSE(bar.resultIsLink());
    EXPECT_EQ(bar.statusTooltip(), full);
    result.manifest.items[0].verified = true;
    // The bar got a copy of the result inside the QVariant, so the change to the entry above does
    // not reach it until the result is set again.
    bar.setExportResult(QVariant::fromValue(result));
    EXPECT_TRUE(bar.resultIsLink());
    // One verified file is enough for a link, even though the export failed. The tooltip keeps the
    // failure first and adds the hint on a second line.
    EXPECT_EQ(bar.statusTooltip(), full + u'\n' + localized(u"media.export.showFiles"));
    EXPECT_EQ(bar.resultFolder(), u"/tmp/export");
    QStringList opened;
    // Replaces the action that opens a folder with one that records the path, so no file manager
    // starts during the test.
    bar.openFolder = [&opened](const QString &folder) { opened << folder; };
    bar.openResultFolder();
    EXPECT_EQ(opened, QStringList { QStringLiteral("/tmp/export") });
    // An invalid QVariant is how the result is cleared.
    bar.setExportResult(QVariant());
    EXPECT_FALSE(bar.hasResult());
    bar.openResultFolder();
    EXPECT_EQ(opened.size(), 1) << "no result, nothing opened";
}
