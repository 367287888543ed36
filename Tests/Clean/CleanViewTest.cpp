// SPDX-License-Identifier: GPL-3.0-or-later
// The clean page through its real QML: the duplicates row, presets, the
// page's states and the folder link.
#include "CleanViewRig.h"

#include "Device/DeviceErrorText.h"

namespace CleanPageViews {

// The duplicates row and its cells leave the member the duplicates page
// keeps, whichever it is, and never mark a group's last copy.
TEST(CleanView, DuplicateMarksFollowTheGroupsKeeper)
{
    PageRig rig;
    rig.model.setExpanded(Kind::Duplicates);
    rig.page->refresh();
    Shown shown(rig, "duplicates-keeper");
    ASSERT_TRUE(shown.view) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
    shown.view->window()->show();
    const QString row = QStringLiteral("row:duplicates");
    const auto state = [&rig] {
        const CleanRowValues *values = duplicatesRowOf(*rig.page);
        return values ? std::pair(values->ticked, values->checkState) : std::pair(-1, -1);
    };
    const auto keepOnly = [&rig](int number) {
        rig.media.duplicates.clear();
        for (int i = 1; i <= 3; ++i)
            if (i != number)
                rig.media.duplicates.insert(photo(i));
        rig.media.notify();
    };
    ASSERT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_2.HEIC", "IMG_3.HEIC" }));

    // "Keep Only This" on the second member: the group keeps its order.
    keepOnly(2);
    ViewHarness::settle();
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "IMG_3.HEIC" }));
    EXPECT_EQ(state(), std::pair(2, 2));
    click(shown.view, QStringLiteral("rowTick"), row);
    EXPECT_EQ(state(), std::pair(0, 0)) << "the row clears";
    EXPECT_TRUE(rig.media.duplicates.isEmpty());
    click(shown.view, QStringLiteral("rowTick"), row);
    EXPECT_EQ(state(), std::pair(2, 2));
    EXPECT_EQ(rig.media.duplicates.size(), 2);
    EXPECT_EQ(CleanList::pickedDuplicateIDs(rig.page->inputs()).size(), 2) << "what a run deletes";

    // One cell: only that one changes, and the cell items live on through
    // the row's change, the clicked one too.
    keepOnly(2);
    ViewHarness::settle();
    const QPointer<QQuickItem> first = find(shown.view, QStringLiteral("cell:") + photo(1));
    const QPointer<QQuickItem> third = find(shown.view, QStringLiteral("cell:") + photo(3));
    ASSERT_TRUE(first && third);
    click(shown.view, QStringLiteral("cell:") + photo(3));
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "(IMG_3.HEIC)" }));
    EXPECT_TRUE(first && third) << "a row change rebuilt the picker's cells";
    EXPECT_EQ(find(shown.view, QStringLiteral("cell:") + photo(3)), third.data());
    EXPECT_FALSE(third->property("cell").value<CleanCell>().picked) << "the kept item shows the change";
    EXPECT_EQ(state(), std::pair(1, 1));
    click(shown.view, QStringLiteral("pickerSelect"));
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "IMG_3.HEIC" }));
    EXPECT_EQ(state(), std::pair(2, 2));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(1), photo(3) }));

    // The scan publishes the group again with the user's marks kept.
    rig.media.groups
        = { { DuplicateGroup::Kind::Similar, { photo(1), photo(2), photo(3) }, DuplicateKeepReason::Sharpness } };
    rig.media.notify();
    ViewHarness::settle();
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "IMG_3.HEIC" }));
    EXPECT_EQ(find(shown.view, QStringLiteral("cell:") + photo(3)), third.data()) << "the same cell item";

    // A group wholly marked elsewhere deletes nothing and shows so; one
    // click ticks that cell alone, and the row ticks the keeper's group
    // with a copy left.
    rig.media.duplicates = { photo(1), photo(2), photo(3) };
    rig.media.notify();
    ViewHarness::settle();
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "(IMG_2.HEIC)", "(IMG_3.HEIC)" }));
    click(shown.view, QStringLiteral("cell:") + photo(3));
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "(IMG_2.HEIC)", "IMG_3.HEIC" }));
    rig.media.duplicates = { photo(1), photo(2), photo(3) };
    rig.media.notify();
    click(shown.view, QStringLiteral("rowTick"), row);
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(2), photo(3) }));

    // A stale cell of the group's last unmarked member is refused.
    rig.page->toggleCell(CleanModel::rawValue(Kind::Duplicates), photo(1));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(2), photo(3) }));

    // Unplugged and plugged in again: the media model starts over with its
    // default marks, and the row follows the new publication.
    rig.device = DeviceStates::Disconnected {};
    rig.media.duplicates.clear();
    rig.media.groups.clear();
    rig.page->refresh();
    rig.device = cabled();
    rig.media.groups = { { DuplicateGroup::Kind::Similar, { photo(3), photo(1), photo(2) }, std::nullopt } };
    rig.media.duplicates = { photo(1), photo(2) };
    rig.page->refresh();
    ViewHarness::settle();
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "IMG_2.HEIC" }));
    click(shown.view, QStringLiteral("cell:") + photo(1));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(2) }));
}

// The footer's presets and the picker's select button through the window
// after "Keep Only This" elsewhere, and a cell the page still shows for a
// group whose marks changed behind it: what it would mark is refused.
// A collapsed row's picture is its newest photo's thumbnail, which the row
// asks the scanner for while it shows (not only the cells of an expanded
// row); once it arrives the row draws it in place of a blank square.
TEST(CleanView, ACollapsedRowAsksForItsNewestPhotosThumbnail)
{
    PageRig rig;
    QHash<QString, QByteArray> thumbnails;
    for (Qivo::MediaItem &item : rig.media.listed)
        if (item.id.endsWith(QLatin1String(".HEIC")))
            thumbnails.insert(item.id, *std::exchange(item.thumbnailData, std::nullopt));
    rig.page->refresh();
    const CleanRowValues *before = duplicatesRowOf(*rig.page);
    ASSERT_NE(before, nullptr);
    ASSERT_FALSE(before->isExpanded);
    const QString newest = before->pictureItemID;
    ASSERT_TRUE(thumbnails.contains(newest));
    // Requests not yet let go (a row made again asks again and lets go of the old).
    const auto asked = [&] {
        return rig.media.thumbnailRequests.count(QStringLiteral("+") + newest)
            - rig.media.thumbnailRequests.count(QStringLiteral("-") + newest);
    };
    {
        Shown shown(rig, "duplicates-collapsed");
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(asked(), 1) << rig.media.thumbnailRequests.join(u' ').toStdString();
        EXPECT_TRUE(duplicatesRowOf(*rig.page)->picture.isEmpty()) << "no thumbnail yet, no Photos icon";

        for (Qivo::MediaItem &item : rig.media.listed)
            if (item.id == newest)
                item.thumbnailData = thumbnails.value(newest);
        rig.media.notify();
        ViewHarness::settle();
        const QString picture = duplicatesRowOf(*rig.page)->picture;
        EXPECT_FALSE(picture.isEmpty());
        QQuickItem *row = find(shown.view, QStringLiteral("row:") + CleanModel::rawValue(Kind::Duplicates));
        ASSERT_NE(row, nullptr);
        bool drawn = false;
        for (QQuickItem *image : row->findChildren<QQuickItem *>())
            drawn |= image->inherits("QQuickImage") && image->property("source").toString() == picture;
        EXPECT_TRUE(drawn) << "the row draws the picture";
        EXPECT_EQ(asked(), 1) << "held while it shows";
    }
    EXPECT_EQ(asked(), 0) << "let go when it goes: " << rig.media.thumbnailRequests.join(u' ').toStdString();
}

TEST(CleanView, PresetsAndThePickerLeaveAKeeperThroughTheWindow)
{
    PageRig rig;
    rig.model.setExpanded(Kind::Duplicates);
    rig.page->refresh();
    Shown shown(rig, "duplicates-presets");
    ASSERT_TRUE(shown.view) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
    shown.view->window()->show();
    const auto state = [&rig] {
        const CleanRowValues *values = duplicatesRowOf(*rig.page);
        return values ? std::pair(values->ticked, values->checkState) : std::pair(-1, -1);
    };
    rig.media.duplicates = { photo(1), photo(3) }; // "Keep Only This" on the second
    rig.media.notify();
    ViewHarness::settle();
    EXPECT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_1.HEIC", "IMG_3.HEIC" }));

    click(shown.view, QStringLiteral("presetNone"));
    EXPECT_TRUE(rig.media.duplicates.isEmpty());
    EXPECT_EQ(state(), std::pair(0, 0));
    click(shown.view, QStringLiteral("presetAll"));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(2), photo(3) })) << "the first unmarked is kept";
    EXPECT_EQ(state(), std::pair(2, 2));

    // The select button completes and clears the row, and says which it does.
    EXPECT_EQ(shown.text("pickerSelect"), localized(u"media.deselectAll"));
    click(shown.view, QStringLiteral("pickerSelect"));
    EXPECT_TRUE(rig.media.duplicates.isEmpty());
    EXPECT_EQ(shown.text("pickerSelect"), localized(u"media.selectAll"));
    click(shown.view, QStringLiteral("pickerSelect"));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(2), photo(3) }));
    EXPECT_EQ(shown.text("pickerSelect"), localized(u"media.deselectAll"));

    // The page shows the third unticked; meanwhile the duplicates page marks
    // the first and second. Ticking the third would leave no copy: refused.
    rig.media.duplicates = { photo(2) };
    rig.media.notify();
    ViewHarness::settle();
    ASSERT_EQ(cellsOf(*rig.page, shown.view), names({ "IMG_2.HEIC", "(IMG_3.HEIC)" }));
    rig.media.duplicates = { photo(1), photo(2) }; // not yet shown
    click(shown.view, QStringLiteral("cell:") + photo(3));
    EXPECT_EQ(rig.media.duplicates, (QSet<QString> { photo(1), photo(2) }));
    EXPECT_TRUE(CleanList::pickedDuplicateIDs(rig.page->inputs()).size() == 2);
}

// The scan starts when the catalogue turns complete while the page is
// shown, as after a replug, and not on the first value or off screen; also
// when it went and came back between two of the page's notices (a phone
// read again through the camera it had), which the page never sees
// incomplete.
TEST(CleanView, ACompletedCatalogueStartsTheDuplicateScan)
{
    PageRig rig;
    rig.page.reset(); // this test's page alone follows the media model
    bool shown = true;
    CleanPageModel::Environment env;
    env.deviceState = [&rig] { return rig.device; };
    env.isShown = [&shown] { return shown; };
    CleanPageModel page(rig.model, rig.media, &rig.presenter, env);
    const auto scans = [&rig] { return rig.media.log.count(QStringLiteral("scan")); };
    EXPECT_EQ(scans(), 0) << "not on the first value";

    for (const bool onScreen : { true, false }) {
        SCOPED_TRACE(onScreen ? "shown" : "another tab");
        shown = onScreen;
        const int before = scans();
        rig.device = DeviceStates::Disconnected {};
        rig.media.catalogComplete = false;
        rig.media.notify();
        rig.device = cabled();
        rig.media.notify();
        EXPECT_EQ(scans(), before);
        rig.media.completeCatalog();
        EXPECT_EQ(scans(), before + (onScreen ? 1 : 0));
        rig.media.notify();
        EXPECT_EQ(scans(), before + (onScreen ? 1 : 0)) << "only its turning complete";
        rig.media.completeCatalog();
        EXPECT_EQ(scans(), before + (onScreen ? 2 : 0)) << "a catalogue read again between two notices";
    }
}

TEST(CleanView, ShowsEachStateOfThePage)
{
    struct Case
    {
        const char *name;
        std::function<void(PageRig &)> arrange;
        QString status;
        bool listShown;
    };
    const QList<Case> cases {
        { "offline", [](PageRig &r) { r.device = DeviceStates::Disconnected {}; }, {}, false },
        { "idle", [](PageRig &) {}, localized(u"footer.selectedCount", 7), true },
        { "expanded",
            [](PageRig &r) {
                r.model.setPicks(
                    { QStringLiteral("/DCIM/100APPLE/IMG_10.PNG"), QStringLiteral("/DCIM/100APPLE/IMG_12.PNG") },
                    Kind::Screenshots);
                r.model.setExpanded(Kind::Screenshots);
            },
            localized(u"footer.selectedCount", 9), true },
        { "running",
            [](PageRig &r) {
                r.model.setPicks({ QStringLiteral("/DCIM/100APPLE/IMG_10.PNG") }, Kind::Screenshots);
                r.media.holdExport = true;
                r.model.runClean(r.media, true, r.folder.path());
                finish(QFuture<void>());
            },
            localized(u"clean.run.running"), true },
        { "failed",
            [](PageRig &r) {
                r.model.setPicks({ QStringLiteral("/DCIM/100APPLE/IMG_10.PNG") }, Kind::Screenshots);
                r.media.diskFull = true;
                finish(r.model.runClean(r.media, true, r.folder.path()));
            },
            localized(u"clean.run.failed", CleanModel::byteText(40'000 + 2 * 3'100'000))
                + QStringLiteral(" export failed"),
            true },
        // Each cause of a run that fell short is told on the page.
        { "crash logs kept",
            [](PageRig &r) {
                r.logs.clearAnswer = DiagnosticLogs::Summary { 5, 40'000 };
                finish(r.model.runClean(r.media, false, std::nullopt));
            },
            localized(u"clean.run.failed", CleanModel::byteText(0)) + u' ' + localized(u"clean.run.failed.logsKept"),
            true },
        { "crash logs out of reach",
            [](PageRig &r) {
                r.logs.clearAnswer = std::nullopt;
                finish(r.model.runClean(r.media, false, std::nullopt));
            },
            localized(u"clean.run.failed", CleanModel::byteText(0)) + u' '
                + failureText(localized(u"clean.run.failed.logsUnreachable"), LogFakes().failure),
            true },
        // Two causes at once, one of them long: the line stops short of the
        // run button and says the rest on hover.
        { "crash logs kept and a keeper gone",
            [](PageRig &r) {
                r.logs.clearAnswer = DiagnosticLogs::Summary { 5, 40'000 };
                r.media.phone.remove(QStringLiteral("/DCIM/100APPLE/IMG_1.HEIC"));
                finish(r.model.runClean(r.media, true, std::nullopt));
            },
            localized(u"clean.run.failed", CleanModel::byteText(0)) + u' ' + localized(u"clean.run.failed.logsKept")
                + u' ' + localized(u"clean.run.failed.keeperMissing"),
            true },
        { "a duplicate the phone refuses",
            [](PageRig &r) {
                r.model.setLogsPicked(false);
                r.media.failingRemovals = { QStringLiteral("/DCIM/100APPLE/IMG_3.HEIC") };
                finish(r.model.runClean(r.media, true, std::nullopt));
            },
            localized(u"clean.run.failed", CleanModel::byteText(3'100'000)) + QStringLiteral(" delete failed"), true },
        { "succeeded", [](PageRig &r) { finish(r.model.runClean(r.media, true, std::nullopt)); },
            localized(u"clean.run.done.recentlyDeleted", CleanModel::byteText(40'000 + 2 * 3'100'000)), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageRig rig;
        c.arrange(rig);
        rig.page->refresh();
        Shown shown(rig, c.name);
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(shown.image.isNull());
        QQuickItem *page = find(shown.view, QStringLiteral("cleanPage"));
        ASSERT_TRUE(page);
        EXPECT_EQ(page->isVisible(), c.listShown);
        if (c.listShown) {
            EXPECT_EQ(shown.text("cleanStatus"), c.status);
            QQuickItem *status = find(shown.view, QStringLiteral("cleanStatus"));
            QQuickItem *run = find(shown.view, QStringLiteral("cleanRun"));
            ASSERT_TRUE(status && run);
            EXPECT_LE(status->mapToScene(QPointF(status->width(), 0)).x(), run->mapToScene(QPointF(0, 0)).x())
                << "the status line ends before the run button";
        }
        if (rig.media.heldExport)
            rig.media.heldExport->finish();
    }
}

// The crash logs out of reach, for each cause the phone gives: the run's
// status line says what could not be done and why.
TEST(CleanView, CrashLogsOutOfReachSayWhy)
{
    using Kind = DeviceError::Kind;
    for (const Kind kind : { Kind::Locked, Kind::NotTrusted, Kind::NoDevice, Kind::Timeout, Kind::ConnectionLost,
             Kind::ServiceUnavailable, Kind::InvalidReply }) {
        const DeviceError error = deviceError(kind, QStringLiteral("crash report area"));
        SCOPED_TRACE(describe(error).toStdString());
        PageRig rig;
        rig.logs.failure = error;
        rig.logs.clearAnswer = std::nullopt;
        finish(rig.model.runClean(rig.media, false, std::nullopt));
        rig.page->refresh();
        Shown shown(rig, "logs-unreachable");
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
        const QString why = failureText(localized(u"clean.run.failed.logsUnreachable"), error);
        EXPECT_EQ(shown.text("cleanStatus"), localized(u"clean.run.failed", CleanModel::byteText(0)) + u' ' + why);
        EXPECT_NE(why, localized(u"clean.run.failed.logsUnreachable")) << "the cause is told";
        EXPECT_TRUE(shown.harness.warnings().isEmpty())
            << shown.harness.warnings().join(QLatin1Char('\n')).toStdString();
    }
}

// The folder link asks the desktop's folder chooser, opened at the stored
// folder; the model keeps what was chosen, and a cancel keeps the folder.
TEST(CleanView, TheFolderLinkAsksTheDesktopChooserAndKeepsTheChosenFolder)
{
    FakeFileChooser chooser;
    PageRig rig;
    Shown shown(rig, "folder-chooser");
    ASSERT_TRUE(shown.view);
    // Picked photos move to the folder: the link shows.
    rig.page->setAll(CleanModel::rawValue(Kind::Screenshots), true);
    ViewHarness::settle();
    ASSERT_TRUE(rig.page->showsFolderLink());
    const QTemporaryDir first;
    const QTemporaryDir second;
    rig.model.setCleanMoveFolder(first.path());

    click(shown.view, QStringLiteral("moveFolder"));
    ASSERT_EQ(chooser.requests.size(), 1);
    EXPECT_EQ(chooser.requests.last().kind, FileChoiceRequest::Kind::Folder);
    EXPECT_EQ(chooser.requests.last().startFolder, first.path());
    EXPECT_EQ(chooser.requests.last().acceptLabel, rig.page->chooseTitle());
    chooser.answer(QStringList { second.path() });
    EXPECT_EQ(rig.model.cleanMoveFolder(), second.path());

    click(shown.view, QStringLiteral("moveFolder"));
    EXPECT_EQ(chooser.requests.last().startFolder, second.path());
    chooser.answer(std::nullopt);
    EXPECT_EQ(rig.model.cleanMoveFolder(), second.path());
    EXPECT_TRUE(shown.harness.warnings().isEmpty()) << shown.harness.warnings().join(u'\n').toStdString();
}

} // namespace CleanPageViews
