// SPDX-License-Identifier: GPL-3.0-or-later
// The media page's selection bar, menus, mode switch, overlays and viewer.
#include "MediaViewFixture.h"

#include "DesignSystem/DesignTokens.h"
#include "FakeFileChooser.h"
#include "Platform/Text/Localized.h"

using namespace Qivo;
using namespace QivoTest;
using namespace MediaViewTesting;

// Walks one selection through three states of the action bar by rewriting the fake model between
// renders: picked, exporting, then exported and verified. The page lives on from state to state,
// so the steps also check that the bar moves on from the one before.
TEST(MediaView, SelectionActionBarAndExport)
{
    Page page;
    const auto items = library(40);
    page.model.setItems(items);
    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[0].id, items[2].id, items[3].id };
    // The count is set by hand, not summed: library() gives items 0, 2 and 3 sizes of 2,000,000,
    // 2,274,000 and 2,411,000 bytes, 6,685,000 together. The expected "6.5 MB" therefore shows
    // that the bar prints the model's own figure.
    page.model.filters.values.selectedByteCount = 6'500'000;
    page.model.touch();
    page.render(QStringLiteral("media-selection.png"));
    EXPECT_TRUE(shows(page.view, "barExport"));
    EXPECT_TRUE(shows(page.view, "barDone"));
    EXPECT_TRUE(shows(page.view, "barMore"));
    EXPECT_TRUE(shows(page.view, "barPresets"));
    EXPECT_TRUE(page.texts().contains(localized(u"media.selectedCount", 3, QStringLiteral("6.5 MB"))))
        << page.texts().join(u'|').toStdString();

    page.model.phaseValue = DesignSystem::OperationPhase::running();
    page.model.exports.values.progress = 0.4;
    page.model.touch();
    page.render(QStringLiteral("media-exporting.png"));
    EXPECT_TRUE(shows(page.view, "barProgress"));
    EXPECT_FALSE(shows(page.view, "barDone"));

    page.model.phaseValue = DesignSystem::OperationPhase::idle();
    MediaExportResult result;
    result.destination = QStringLiteral("/tmp/Export");
    for (int i = 0; i < 3; ++i) {
        MediaExportManifest::ManifestEntry entry;
        entry.id = items[i].id;
        entry.exportedSize = 2'000'000;
        entry.verified = true;
        result.manifest.items.append(entry);
    }
    page.model.exports.values.exportResult = QVariant::fromValue(result);
    page.model.exports.values.isSelectionVerified = true;
    page.model.touch();
    page.render(QStringLiteral("media-export-result.png"));
    EXPECT_TRUE(shows(page.view, "barResultLink"));
    EXPECT_TRUE(shows(page.view, "barDelete"));
    EXPECT_TRUE(shows(page.view, "barLocalOnly"));
}

// A modal layer over the grid takes the pointer's hover: a cell under the
// file chooser's dimming neither highlights nor asks for its tooltip, which
// would draw above the chooser (tooltips live in the window's popup layer).
// Once the chooser goes, the same cell shows hover again.
TEST(MediaView, ACellUnderTheFileChooserShowsNoHoverNorTooltip)
{
    Page page;
    page.model.setItems(library(60));
    page.model.touch();
    // No picture is wanted here; the render still matters because it waits for the thumbnails and
    // so leaves the grid's cells in place to be found.
    page.render(QString());
    ASSERT_TRUE(shows(page.view, "mediaGrid")) << page.harness.warnings().join(u'\n').toStdString();
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.view)->window();
    window->show();
    ViewHarness::settle();

    // Locals go in reverse order, so the panel is destroyed before the chooser and the receiver,
    // and all of them before the page, whose harness supplies the engine the component was made
    // in.
    FallbackFileChooser chooser;
    QObject receiver;
    QQmlComponent made(
        &page.harness.engine(), QUrl(QStringLiteral("qrc:/qt/qml/Qivo/DesignSystem/FileChooserPanel.qml")));
    std::unique_ptr<QObject> panelObject(
        made.createWithInitialProperties({ { QStringLiteral("chooser"), QVariant::fromValue(&chooser) } }));
    auto *panel = qobject_cast<QQuickItem *>(panelObject.get());
    ASSERT_NE(panel, nullptr) << made.errorString().toStdString();
    // Setting the parent item only places the panel in the scene; the unique_ptr keeps owning it.
    // It joins the host after the page's view and with the same 1280 by 820 size, so it can lie
    // over the whole page.
    panel->setParentItem(qobject_cast<QQuickItem *>(page.host));
    panel->setSize(QSizeF(1280, 820));
    ViewHarness::settle();
    ASSERT_FALSE(panel->isVisible());

    // A cell the chooser's card will not cover, so only the dimming lies over it.
    QQuickItem *cell = nullptr;
    // The centred 600 by 520 card covers x from 340 to 940 and y from 150 to 670. If the panel's
    // card grows beyond that, this rectangle has to grow too, or the chosen cell could end up
    // under the card itself.
    const QRectF card(1280 / 2 - 300, 820 / 2 - 260, 600, 520);
    for (QQuickItem *image : shownItems(page.view, "thumbnailImage")) {
        QQuickItem *up = image;
        // Climbs from the image to the nearest ancestor that has a `hovering` property. property()
        // gives an invalid variant for a name the object lacks, so the walk passes over plain
        // wrappers and ends at null when no ancestor has it.
        while (up && !up->property("hovering").isValid())
            up = up->parentItem();
        if (up && !card.intersects(up->mapRectToScene(QRectF(0, 0, up->width(), up->height())))) {
            cell = up;
            break;
        }
    }
    ASSERT_NE(cell, nullptr);
    const QPoint over = cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint();
    // The cell's tooltip shows (after its delay) exactly while it is hovered.
    ASSERT_EQ(QQmlProperty(cell, QStringLiteral("ToolTip.text"), qmlContext(cell)).read().toString(),
        cell->property("cell").value<MediaGridCell>().tooltip);
    const auto hoverShown = [cell] { return cell->property("hovering").toBool(); };
    const auto pointAt = [window](QPoint at) {
        QTest::mouseMove(window, at);
        ViewHarness::settle();
    };
    // First the control case: without the panel the cell does react to the pointer here, so a
    // missing hover later can be put down to the chooser. Moving off to (2, 2) ends the hover, and
    // makes the next move to the same point a real one.
    pointAt(over);
    ASSERT_TRUE(hoverShown()) << "a cell shows hover with nothing over it";
    pointAt(QPoint(2, 2));

    chooser.ask({ FileChoiceRequest::Kind::Folder, QStringLiteral("Export to"), {}, QDir::tempPath(), {}, {} },
        &receiver, [](const std::optional<QStringList> &) {});
    ViewHarness::settle();
    ASSERT_TRUE(panel->isVisible());
    pointAt(over);
    EXPECT_FALSE(hoverShown());
    keep(page.harness.render(page.host, QSize(1280, 820)), QStringLiteral("media-under-chooser.png"));

    chooser.cancel();
    ViewHarness::settle();
    ASSERT_FALSE(panel->isVisible());
    // The pointer already rests at `over`, and a move to the very same point would be dropped
    // before reaching the window. One pixel to the right is a new position inside the same cell.
    pointAt(QPoint(over.x() + 1, over.y()));
    EXPECT_TRUE(hoverShown()) << "the cell shows hover again";
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

// Menus are opened through the presenter rather than by clicks, so the window need not be shown.
// The first half opens the album and filter menus; the second drives the delete dialog to its
// primary answer and looks for the resulting call in the fake's log.
TEST(MediaView, MenusAndDeleteConfirmation)
{
    Page page;
    const auto items = library(30);
    page.model.setItems(items);
    PhotoAlbum favorites;
    favorites.id = QStringLiteral("smart.favorites");
    favorites.kind = PhotoAlbum::Kind::Favorites;
    favorites.memberAssets = { 1, 2 };
    PhotoAlbum trip;
    trip.id = QStringLiteral("album.7");
    trip.title = QStringLiteral("Lisbon");
    trip.memberAssets = { 3 };
    page.model.library.values.albums = QVariant::fromValue(QList<PhotoAlbum> { favorites, trip });
    // The matches map an item to an asset number, and albums list asset numbers. Items 0 and 1
    // match assets 1 and 2, both in the favourites, and item 2 matches asset 3 in the Lisbon
    // album, which is where the counts 2 and 1 below come from.
    page.model.library.values.assetMatches = { { items[0].id, 1 }, { items[1].id, 2 }, { items[2].id, 3 } };
    page.model.touch();
    page.render(QStringLiteral("media-library-plain.png"));

    MediaPageState *state = page.state();
    ASSERT_NE(state, nullptr);
    // The presenter is given the button's rectangle in scene coordinates, since the card is laid
    // out in the host and not inside the button. first() needs a non-empty list, so the button
    // must be visible by now.
    const QRectF albumButton = shownItems(page.view, "albumMenu")
                                   .first()
                                   ->mapRectToScene(QRectF(0, 0, shownItems(page.view, "albumMenu").first()->width(),
                                       shownItems(page.view, "albumMenu").first()->height()));
    page.presenter.presentMenuAtControl(state->albumMenu(), albumButton);
    page.render(QStringLiteral("media-album-menu.png"));
    EXPECT_TRUE(page.presenter.hasMenu());
    // The model's matches reach the menu through the page's binding as they
    // are: each album counts the items matched to its assets.
    QStringList counted;
    // Entries that are not actions, or carry no trailing text, are passed over. What is left is
    // compared as a list, so the order counts too: favourites first, then Lisbon.
    for (const DesignSystem::MenuCardItem &entry : state->albumMenu()->menuCardItems()) {
        if (entry.kind == DesignSystem::MenuCardItem::Kind::Action && entry.action.trailing)
            counted.append(entry.action.title + u' ' + *entry.action.trailing);
    }
    EXPECT_EQ(counted,
        (QStringList { localized(u"media.albums.favorites") + QStringLiteral(" 2"), QStringLiteral("Lisbon 1") }));
    page.presenter.dismissMenuCard();

    const auto filterItem = shownItems(page.view, "filterMenu").first();
    page.presenter.presentMenuAtControl(
        state->filterMenu(), filterItem->mapRectToScene(QRectF(0, 0, filterItem->width(), filterItem->height())));
    page.render(QStringLiteral("media-filter-menu.png"));
    page.presenter.dismissMenuCard();

    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[0].id, items[1].id };
    page.model.exports.values.isSelectionVerified = true;
    page.model.deletion.heldIDs = { items[1].id };
    page.model.touch();
    // The page's function is called by name, and the returned success flag is not looked at; a
    // failed call shows up as the missing dialog on the next line.
    QMetaObject::invokeMethod(page.view, "confirmDelete");
    ASSERT_TRUE(page.presenter.hasDialog());
    page.render(QStringLiteral("media-delete-confirmation.png"));
    page.presenter.dialogForm()->answerPrimary();
    EXPECT_TRUE(page.model.calls.contains(QStringLiteral("deleteExportedItems")));
}

// The header's choices reach the model as its enums, by the pointer, and
// the menu shows the model's values back as its checks.
TEST(MediaView, TheModeSwitchAndTheFilterMenuPassTheModelsEnums)
{
    MessageCatcher messages;
    Page page;
    page.model.setItems(library(30));
    page.render(QStringLiteral("media-header-choices.png"));
    auto *host = qobject_cast<QQuickItem *>(page.host);
    QQuickWindow *window = host->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();

    using Mode = MediaBrowse::Mode;
    using TypeFilter = MediaBrowse::TypeFilter;
    using SortOrder = MediaBrowse::SortOrder;
    // A case names the choice, the one setter call it must log and a predicate on the model's
    // state after it. Call and state are checked apart, as a logged call alone would not show that
    // the value arrived.
    struct Case
    {
        const char *name;
        bool inFilterMenu;
        QString title;
        QString call;
        std::function<bool(const FakeMediaModel &)> holds;
    };
    // The order matters. The filter button is hidden in duplicates mode, so the library segment
    // has to be chosen again before the menu cases. The last type and sort choices, every type and
    // oldest first, are what the reopened menu must show as checked.
    const Case cases[] = {
        { "the duplicates segment", false, localized(u"media.mode.duplicates"), QStringLiteral("setMode Duplicates"),
            [](const FakeMediaModel &m) { return m.filters.values.mode == Mode::Duplicates; } },
        { "the library segment", false, localized(u"media.mode.library"), QStringLiteral("setMode Library"),
            [](const FakeMediaModel &m) { return m.filters.values.mode == Mode::Library; } },
        { "videos", true, localized(u"media.type.video"), QStringLiteral("setFilter Video"),
            [](const FakeMediaModel &m) { return m.filters.values.selectedFilter == TypeFilter::Video; } },
        { "largest first", true, localized(u"media.sort.largest"), QStringLiteral("setSortOrder SizeDesc"),
            [](const FakeMediaModel &m) { return m.filters.values.sortOrder == SortOrder::SizeDesc; } },
        { "every type", true, localized(u"media.filterAll"), QStringLiteral("setFilter AllTypes"),
            [](const FakeMediaModel &m) { return m.filters.values.selectedFilter == TypeFilter::AllTypes; } },
        { "oldest first", true, localized(u"media.sort.oldest"), QStringLiteral("setSortOrder DateAsc"),
            [](const FakeMediaModel &m) { return m.filters.values.sortOrder == SortOrder::DateAsc; } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        page.model.calls.clear();
        if (c.inFilterMenu) {
            // value(0) gives null for an empty list, where first() would not be allowed, so a
            // missing button fails the test instead of crashing it.
            QQuickItem *button = shownItems(page.view, "filterMenu").value(0);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(button));
            ViewHarness::settle();
            ASSERT_TRUE(page.presenter.hasMenu());
        }
        // A menu card is a layer of the host, so its rows are sought from there; a segment is
        // sought inside the switch only, which keeps another button with the same title from being
        // hit. buttonTitled takes a null root and returns null.
        QQuickItem *target
            = buttonTitled(c.inFilterMenu ? host : shownItems(page.view, "modeSwitch").value(0), c.title);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(target));
        ViewHarness::settle();
        // Other calls may be logged along the way, so just those beginning with "set" count, and
        // there must be exactly one.
        EXPECT_EQ(page.model.calls.filter(QRegularExpression(QStringLiteral("^set"))), QStringList { c.call });
        EXPECT_TRUE(c.holds(page.model));
        EXPECT_FALSE(page.presenter.hasMenu());
        EXPECT_EQ(shows(page.view, "filterMenu"), page.model.filters.values.mode == Mode::Library);
    }

    // The menu opened again checks what the model holds now.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(shownItems(page.view, "filterMenu").value(0)));
    ViewHarness::settle();
    // Types and sort orders are each exclusive: videos and largest first were picked during the
    // cases and have to be unchecked again, while newest first was not picked at all.
    const struct
    {
        const char *title;
        bool checked;
    } checks[] = {
        { "media.filterAll", true },
        { "media.type.video", false },
        { "media.sort.oldest", true },
        { "media.sort.newest", false },
        { "media.sort.largest", false },
    };
    for (const auto &c : checks) {
        SCOPED_TRACE(c.title);
        QQuickItem *row = buttonTitled(host, localized(QString::fromLatin1(c.title)));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->property("isChecked").toBool(), c.checked);
    }
    page.presenter.dismissMenuCard();
    ViewHarness::settle();
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}

// The overlays are tried in turn on one page: a preview being prepared, a failed deletion, then
// the photo viewer. Each block undoes the state of the one before, so the overlay found is owed to
// the current block alone.
TEST(MediaView, OverlaysAndViewer)
{
    QTemporaryDir dir;
    Page page;
    const auto items = library(24);
    page.model.setItems(items);

    page.model.previews.values.phase = DesignSystem::OperationPhase::running();
    page.model.previews.values.previewingItemID = items[1].id;
    page.model.touch();
    page.render(QStringLiteral("media-preview-preparing.png"));
    ASSERT_EQ(page.state()->overlay(), MediaPageState::Overlay::PreviewPreparing)
        << page.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(shows(page.view, "previewPreparingCard"));
    EXPECT_TRUE(shows(page.view, "busyVeil"));

    page.model.previews.values.phase = DesignSystem::OperationPhase::idle();
    page.model.previews.values.previewingItemID.clear();
    page.model.deletion.phase = DesignSystem::OperationPhase::failed(QStringLiteral("The iPhone was disconnected."));
    page.model.touch();
    page.render(QStringLiteral("media-delete-failed.png"));
    EXPECT_TRUE(shows(page.view, "noticeCard"));

    page.model.deletion.phase = DesignSystem::OperationPhase::idle();
    const QString file = dir.filePath(QStringLiteral("IMG_0002.jpg"));
    // The viewer loads from a URL, so a real file is written. Its 2400 by 1800 pixels differ from
    // the 4032 by 3024 that library() gives item 2, so the dimensions expected in the texts below
    // come from the decoded picture and not from the item.
    ASSERT_TRUE(picture(2, QSize(2400, 1800)).save(file, "JPEG", 85));
    page.model.previews.values.viewerItemID = items[2].id;
    page.model.previews.values.previewResource = QVariantMap { { QStringLiteral("id"), items[2].id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) }, { QStringLiteral("type"), QStringLiteral("photo") } };
    page.model.touch();
    page.render(QStringLiteral("media-viewer-loading.png"));
    ASSERT_TRUE(shows(page.view, "viewerChrome"))
        << page.harness.warnings().join(u'\n').toStdString() << int(page.state()->overlay());
    // Until the decoded photo (not the thumbnail) is on screen.
    for (;;) {
        // Status 1 is Image.Ready. The width test tells the photo from its thumbnail, which
        // library() scales to fit 320 by 320. The loop has no limit of its own and leaves a load
        // that never ends to the test runner's timeout.
        const auto images = shownItems(page.view, "zoomablePhoto");
        if (!images.isEmpty() && images.first()->property("status").toInt() == 1
            && images.first()->property("sourceSize").toSize().width() == 2400)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    page.render(QStringLiteral("media-viewer.png"));
    const QStringList texts = page.texts();
    EXPECT_TRUE(texts.contains(items[2].name));
    EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [](const QString &t) {
        return t.contains(u"2400 \u00D7 1800");
    })) << texts.join(u'|').toStdString();
    EXPECT_TRUE(shows(page.view, "viewerReveal"));
}

// The first half measures the drawn photo, the second steps a manual clock to test the hiding of
// the controls. Nothing waits in real time for the hiding, so the 2.5 s pass at once.
TEST(MediaView, TheViewerFitsSmallPhotosAndHidesItsControlsWhileThePointerRests)
{
    // Outlives the page: the viewer's model cancels its waits on it as it goes.
    ManualClock clock;
    QTemporaryDir dir;
    Page page;
    QList<MediaItem> items = library(4);
    // A 48 × 64 photo: at most two device pixels per photo pixel at fit.
    items[1].pixelWidth = 48;
    items[1].pixelHeight = 64;
    items[1].type = MediaItem::MediaType::Photo;
    page.model.setItems(items);
    const QString file = dir.filePath(QStringLiteral("small.jpg"));
    ASSERT_TRUE(picture(1, QSize(48, 64)).save(file, "JPEG", 90));
    page.model.previews.values.viewerItemID = items[1].id;
    page.model.previews.values.previewResource = QVariantMap { { QStringLiteral("id"), items[1].id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) }, { QStringLiteral("type"), QStringLiteral("photo") } };
    page.model.touch();
    page.render(QStringLiteral("media-viewer-small.png"));
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.host)->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();

    // The viewer's own model: the page keeps another one for its decode cache.
    MediaPhotoViewerModel *shown = nullptr;
    for (MediaPhotoViewerModel *candidate : page.view->findChildren<MediaPhotoViewerModel *>())
        if (candidate->itemID() == items[1].id)
            shown = candidate;
    ASSERT_NE(shown, nullptr) << page.harness.warnings().join(u'\n').toStdString();
    MediaPhotoViewerModel &viewer = *shown;
    // From here the viewer's waits run on the test's clock. It has to be swapped in before the
    // first pointer move, or the hiding would be timed by the clock the model had before.
    viewer.setClock(&clock);

    for (;;) {
        const auto images = shownItems(page.view, "zoomablePhoto");
        if (!images.isEmpty() && images.first()->property("status").toInt() == 1)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    ViewHarness::settle();
    QQuickItem *photo = shownItems(page.view, "zoomablePhoto").value(0);
    ASSERT_NE(photo, nullptr);
    // Item widths are in points; times the pixel ratio they become device pixels. Two per photo
    // pixel allow 96, and one more leaves room for rounding: at a ratio of 2 the photo may be at
    // most 48.5 points wide.
    const double scale = window->effectiveDevicePixelRatio();
    EXPECT_LE(photo->width() * scale, 2 * 48 + 1) << "drawn " << photo->width() << " points wide";
    EXPECT_GT(photo->width(), 0);

    // The pointer comes to rest over the photo: the controls go after 2.5 s,
    // however often the window repeats the hover at that point.
    QTest::mouseMove(window, QPoint(640, 400));
    ViewHarness::settle();
    EXPECT_TRUE(viewer.chromeVisible());
    clock.advance(MediaPhotoViewerModel::autoHideMs);
    EXPECT_FALSE(viewer.chromeVisible());
    for (int frame = 0; frame < 5; ++frame) {
        // A frame of a changed scene, and the hover the window repeats at a
        // pointer that rests (sent to the window itself: the application
        // drops a second move to the same place before any window sees it).
        window->grabWindow();
        QMouseEvent rest(QEvent::MouseMove, QPointF(640, 400), window->mapToGlobal(QPointF(640, 400)), Qt::NoButton,
            Qt::NoButton, Qt::NoModifier);
        // The repeats carry rising timestamps, 1000, 1040 and on up to 1160 ms, so they arrive as
        // separate events 40 ms apart and not as one event seen twice.
        rest.setTimestamp(ulong(1000 + frame * 40));
        QCoreApplication::sendEvent(window, &rest);
        ViewHarness::settle();
    }
    EXPECT_FALSE(viewer.chromeVisible()) << "a pointer that did not move brings nothing back";

    // A real move shows them again, and they go after another pause.
    QTest::mouseMove(window, QPoint(660, 420));
    ViewHarness::settle();
    EXPECT_TRUE(viewer.chromeVisible());
    clock.advance(MediaPhotoViewerModel::autoHideMs);
    EXPECT_FALSE(viewer.chromeVisible());
}

TEST(MediaView, ASelectionCircleShowsOnTheHoveredCellAloneAndToggles)
{
    // Outside a selection only the cell under the pointer shows its
    // circle; the others hold none in the scene. A click on the shown
    // circle toggles the cell.
    Page page;
    const auto items = library(60);
    page.model.setItems(items);
    page.model.touch();
    page.render(QString());
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.view)->window();
    window->show();
    ViewHarness::settle();
    QList<QQuickItem *> cells;
    // The cell is taken to be two levels above its image. This leans on the nesting in the cell's
    // QML; a wrapper added or removed there needs the same change here and in the double-click
    // test.
    for (QQuickItem *image : shownItems(page.view, "thumbnailImage"))
        cells.append(image->parentItem()->parentItem());
    ASSERT_GT(cells.size(), 5);
    // findChild looks at objects whether visible or not, which is needed to check a hidden circle;
    // shownItems would not return it.
    const auto circleOf
        = [](QQuickItem *cell) { return cell->findChild<QQuickItem *>(QStringLiteral("selectionCircle")); };
    for (QQuickItem *cell : std::as_const(cells))
        EXPECT_FALSE(circleOf(cell)->isVisible()) << cell->property("shownID").toString().toStdString();
    QQuickItem *hovered = cells[2];
    QQuickItem *circle = circleOf(hovered);
    QTest::mouseMove(window, hovered->mapToScene(QPointF(hovered->width() / 2, hovered->height() / 2)).toPoint());
    ViewHarness::settle();
    ASSERT_TRUE(circle->isVisible());
    for (QQuickItem *cell : std::as_const(cells))
        EXPECT_EQ(circleOf(cell)->isVisible(), cell == hovered) << cell->property("shownID").toString().toStdString();
    page.model.calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(circle));
    EXPECT_TRUE(page.model.calls.contains(QStringLiteral("toggleSelection ") + hovered->property("shownID").toString()))
        << page.model.calls.join(u'|').toStdString();
}

// A double click on a tile opens the viewer fitted, as a single click does:
// its second click lands on the viewer the first one opened, and is no zoom.
// A double click on the open photo still zooms in.
TEST(MediaView, ADoubleClickOnATileOpensTheViewerFitted)
{
    // Zooms land at once, not at the end of an animation.
    DesignSystem::DesignTokens *tokens = DesignSystem::DesignTokens::instance();
    // The tokens are one instance for the whole process, so the setting found here is kept and put
    // back on the last line of the test.
    const bool reduced = tokens->reduceMotion();
    tokens->setReduceMotion(true);
    QTemporaryDir dir;
    Page page;
    const auto items = library(12);
    page.model.setItems(items);
    const QString file = dir.filePath(QStringLiteral("IMG_0003.jpg"));
    ASSERT_TRUE(picture(3, QSize(2400, 1800)).save(file, "JPEG", 85));
    // Given an item's id, this puts the viewer's state in place within the same call, with no
    // loading step between. The second click of the pair can then already find the viewer over the
    // grid.
    page.model.previews.opened = [&](const QString &id) {
        page.model.previews.values.viewerItemID = id;
        page.model.previews.values.previewResource
            = QVariantMap { { QStringLiteral("id"), id }, { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) },
                  { QStringLiteral("type"), QStringLiteral("photo") } };
        page.model.touch();
    };
    page.model.touch();
    page.render(QString());
    QQuickWindow *window = qobject_cast<QQuickItem *>(page.view)->window();
    window->show();
    ViewHarness::settle();
    QList<QQuickItem *> cells;
    for (QQuickItem *image : shownItems(page.view, "thumbnailImage"))
        cells.append(image->parentItem()->parentItem());
    ASSERT_GT(cells.size(), 3);
    const QPoint tile = cells[2]->mapToScene(QPointF(cells[2]->width() / 2, cells[2]->height() / 2)).toPoint();

    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, tile);
    ViewHarness::settle();
    ASSERT_TRUE(page.model.calls.contains(QStringLiteral("openPreview ") + cells[2]->property("shownID").toString()))
        << page.model.calls.join(u'|').toStdString();
    QQuickItem *zoom = shownItems(page.view, "viewerZoom").value(0);
    ASSERT_NE(zoom, nullptr) << page.harness.warnings().join(u'\n').toStdString();
    auto *scroll = zoom->property("scrollView").value<QObject *>();
    ASSERT_NE(scroll, nullptr);
    for (;;) {
        const auto images = shownItems(page.view, "zoomablePhoto");
        if (!images.isEmpty() && images.first()->property("status").toInt() == 1)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    ViewHarness::settle();
    page.render(QStringLiteral("media-viewer-after-double-click.png"));
    EXPECT_FALSE(scroll->property("isZoomed").toBool());
    EXPECT_DOUBLE_EQ(scroll->property("magnification").toDouble(), 1.0);

    // Both clicks on the photo: that double click is the viewer's own.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(640, 410));
    ViewHarness::settle();
    // The point clicked, (640, 410), is the middle of the 1280 by 820 page and so lies on the
    // fitted photo. With reduced motion on, the zoom is complete by now.
    EXPECT_TRUE(scroll->property("isZoomed").toBool());
    tokens->setReduceMotion(reduced);
}

// Each action of the bar and the viewer is one call of the model's, which
// does all the action needs (the export folder kept, the export's
// downloads, the viewer's caches); and whether the filters narrow the
// library is the bar model's to say.
TEST(MediaView, EachActionOfTheBarAndTheViewerIsOneCallOfTheModel)
{
    QTemporaryDir dir;
    // Not handed to the page anywhere, yet the export's folder request lands in its `requests`, as
    // is checked below. It is created before the page, so it is there when the page is built.
    FakeFileChooser chooser;
    Page page;
    const auto items = library(24);
    page.model.setItems(items);
    page.model.library.values.librarySummary = 7;
    page.model.touch();
    page.render(QStringLiteral("media-actions-plain.png"));
    auto *host = qobject_cast<QQuickItem *>(page.host);
    QQuickWindow *window = host->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();
    const QString inICloud = localized(u"media.inICloud", 7);
    const auto statusShowsICloud = [&] {
        const QStringList texts = page.texts();
        return std::any_of(texts.cbegin(), texts.cend(), [&](const QString &text) { return text.contains(inICloud); });
    };
    EXPECT_TRUE(statusShowsICloud()) << page.texts().join(u'|').toStdString();
    page.model.filters.values.searchText = QStringLiteral("IMG_0001");
    page.model.touch();
    ViewHarness::settle();
    EXPECT_FALSE(statusShowsICloud()) << "a search narrows the library: the library's own count goes";
    page.model.filters.values.searchText.clear();
    page.model.touch();
    ViewHarness::settle();
    EXPECT_TRUE(statusShowsICloud());

    page.model.filters.values.isSelecting = true;
    page.model.filters.values.selectedItems = { items[0].id };
    page.model.touch();
    ViewHarness::settle();
    QQuickItem *exportButton = shownItems(page.view, "barExport").value(0);
    ASSERT_NE(exportButton, nullptr);
    page.model.calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(exportButton));
    ViewHarness::settle();
    ASSERT_EQ(chooser.requests.size(), 1);
    chooser.answer(QStringList { QStringLiteral("/tmp/out") });
    ViewHarness::settle();
    // Limited to the two ways an export can start, so that other logged calls do not matter. A
    // single exportTo with the chosen folder is right; a second one, or a resume, would fail.
    EXPECT_EQ(page.model.calls.filter(QRegularExpression(QStringLiteral("^(exportTo|resumeExport)"))),
        QStringList { QStringLiteral("exportTo /tmp/out") });

    page.model.phaseValue = DesignSystem::OperationPhase::running();
    page.model.touch();
    ViewHarness::settle();
    QQuickItem *cancel = shownItems(page.view, "barCancelExport").value(0);
    ASSERT_NE(cancel, nullptr);
    page.model.calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(cancel));
    ViewHarness::settle();
    // Compared with the whole log, unlike the export: cancelling must make no other call at all.
    EXPECT_EQ(page.model.calls, QStringList { QStringLiteral("cancelExport") });

    page.model.phaseValue = DesignSystem::OperationPhase::idle();
    page.model.filters.values.isSelecting = false;
    page.model.filters.values.selectedItems.clear();
    const QString file = dir.filePath(QStringLiteral("IMG_0002.jpg"));
    ASSERT_TRUE(picture(2, QSize(800, 600)).save(file, "JPEG", 85));
    page.model.previews.values.viewerItemID = items[2].id;
    page.model.previews.values.previewResource = QVariantMap { { QStringLiteral("id"), items[2].id },
        { QStringLiteral("fileURL"), QUrl::fromLocalFile(file) }, { QStringLiteral("type"), QStringLiteral("photo") } };
    page.model.touch();
    ViewHarness::settle();
    QQuickItem *close = shownItems(page.view, "viewerClose").value(0);
    ASSERT_NE(close, nullptr) << page.harness.warnings().join(u'\n').toStdString();
    page.model.calls.clear();
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(close));
    ViewHarness::settle();
    // Both prefixes are matched so that a cache clearing asked for by the page itself would show
    // up as an extra entry; closeViewer alone has to cover it.
    EXPECT_EQ(page.model.calls.filter(QRegularExpression(QStringLiteral("^(close|clear)"))),
        QStringList { QStringLiteral("closeViewer") });
}
