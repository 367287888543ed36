// SPDX-License-Identifier: GPL-3.0-or-later
// The media tab of the root view over the state's real media model, its
// scanner and photo library reader against the virtual phone: the scan
// fills the grid, a selection exports with the action bar, a refused delete
// shows its notice until it is dismissed, the viewer says when a preview
// cannot be had, the storage sheet's photo rows read the same model, and a
// listing cut says so until the next check lists every photo.
#include "AppFixtures.h"

#include "Eventually.h"
#include "MediaWindowPhoneTest.h"
#include "PhoneTest.h"
#include "TestFiles.h"
#include "ViewHarness.h"

#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "Media/Camera/PhoneCamera.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Library/ScannerThumbnails.h"
#include "Media/Model/MediaDeletion.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaExports.h"
#include "Media/Model/MediaFilters.h"
#include "Media/Model/MediaLibraryFacts.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/Model/MediaViewModel.h"
#include "Media/Pages/MediaPageState.h"
#include "Media/PhotoLibrary/PreviewCache.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"
#include "VirtualPhone/CameraRoll.h"
#include "VirtualPhone/PhotoLibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;
using VirtualPhone::CameraRollFile;

namespace {

// Made once: the fixture's profile holds it and its times are applied from it.
const VirtualPhone::CameraRoll &shownRoll()
{
    static const VirtualPhone::CameraRoll roll = [] {
        VirtualPhone::CameraRollOptions options;
        options.seed = 11;
        options.moments = 24;
        options.perFolder = 40;
        return VirtualPhone::makeCameraRoll(options);
    }();
    return roll;
}

// The shown roll with its first video's bytes, header and all, replaced by
// as many that are no movie: the file lists, its library asset matches it by
// name and size, and no picture decodes from it.
const VirtualPhone::CameraRoll &brokenMovieRoll()
{
    static const VirtualPhone::CameraRoll roll = [] {
        VirtualPhone::CameraRoll broken = shownRoll();
        for (CameraRollFile &file : broken.files)
            if (file.kind == CameraRollFile::Kind::Video) {
                file.bytes = QByteArray(file.bytes.size(), '\x5a');
                file.tail = QByteArray(file.tail.size(), '\x5a');
                break;
            }
        return broken;
    }();
    return roll;
}

class MediaPagePhoneTest : public QivoTest::MediaWindowPhoneTest
{
public:
    explicit MediaPagePhoneTest(const VirtualPhone::CameraRoll &roll = shownRoll())
        : MediaWindowPhoneTest(VirtualPhone::cameraRollAndLibraryProfile(roll), roll)
        , cameraRoll(roll)
    {
    }

    QQuickItem *find(const char *name) const { return QivoTest::findItem(view, QLatin1String(name)); }
    bool isShown(const char *name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    QObject *page() const { return find("mediaPage"); }

    // The phone on the cable, the media tab shown, its catalogue and library read.
    void showScannedPage()
    {
        plugInPhone(AppState::Tab::Media);
        QivoTest::settleViews();
        waitFor([&] {
            return media().scanner()->isCatalogComplete() && !media().scanner()->items().isEmpty()
                && !media().phase().isRunning() && !media().library().albumsPhase().isRunning();
        });
    }

    // The grid's thumbnail images by their status (Image.Ready 1, Image.Loading 2).
    int thumbnails(int status) const
    {
        int loaded = 0;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->objectName() == QLatin1String("thumbnailImage") && item->property("status").toInt() == status)
                ++loaded;
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(view);
        return loaded;
    }

    QStringList shownTexts(QQuickItem *item) const
    {
        QStringList texts;
        if (!item->isVisible() || item->opacity() <= 0)
            return texts;
        const QVariant text = item->property("text");
        if (text.isValid() && !text.toString().isEmpty())
            texts << text.toString();
        for (QQuickItem *child : item->childItems())
            texts << shownTexts(child);
        return texts;
    }

    const SheetRow *storageRow(const char *id) const
    {
        for (const SheetRow &row : made.state->dashboard()->storageSheet().reclaimableRows)
            if (row.id == QLatin1String(id))
                return &row;
        return nullptr;
    }

    const VirtualPhone::CameraRoll &cameraRoll;
};

class BrokenMoviePhoneTest : public MediaPagePhoneTest
{
public:
    BrokenMoviePhoneTest()
        : MediaPagePhoneTest(brokenMovieRoll())
    {
    }
};

} // namespace

TEST_F(MediaPagePhoneTest, TheScanFillsTheGridAndASelectionExportsThroughTheActionBar)
{
    showScannedPage();
    ASSERT_TRUE(isShown("workingPage")) << warnings().toStdString();
    EXPECT_TRUE(isShown("mediaGrid"));
    // The thumbnails of the rows on screen come from the phone.
    // A frame lays the rows out; their cells then ask for their thumbnails.
    QivoTest::renderWindow(views, view, "media-tab-grid");
    waitFor([&] { return thumbnails(1) > 0 && thumbnails(2) == 0 && !media().scanner()->hasThumbnailWork(); });
    QivoTest::renderWindow(views, view, "media-tab-grid");
    EXPECT_TRUE(isShown("barSelect"));

    const MediaItemView shown = media().filters().filteredItems();
    ASSERT_GE(shown.size(), 3);
    for (int i = 0; i < 3; ++i)
        media().filters().toggleSelection(shown[i].id);
    QivoTest::settleViews();
    EXPECT_TRUE(isShown("barExport"));
    EXPECT_TRUE(isShown("barDone"));
    QivoTest::renderWindow(views, view, "media-tab-selection");

    const QString parent = QFileInfo(folder.path()).canonicalFilePath();
    media().exports().exportTo(QUrl::fromLocalFile(parent));
    waitFor([&] { return !media().phase().isRunning() && media().exports().exportResult().has_value(); });
    ASSERT_FALSE(media().exports().exportResult()->failure)
        << MediaExports::failureText(*media().exports().exportResult()->failure).toStdString();
    EXPECT_TRUE(isShown("barResultLink"));
    EXPECT_TRUE(isShown("barDelete")) << "every selected copy verified";
    EXPECT_EQ(media().activeWriteCount(), 0);
    QivoTest::renderWindow(views, view, "media-tab-exported");

    // The result's link on a desktop whose opener starts and finds nothing
    // that opens folders: the window names the folder the files went to.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    QivoTest::writeScript(bin.filePath(QStringLiteral("xdg-open")), QStringLiteral("exit 3"));
    const QivoTest::ScopedSearchPath path(bin.path());
    QQuickWindow *window = QivoTest::shownWindow(view);
    ASSERT_NE(window, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(find("barResultLink")));
    DesignSystem::MenuCardPresenter *presenter = made.state->menuCardPresenter();
    ASSERT_TRUE(QivoTest::eventually([presenter] { return presenter->hasDialog(); }, 10000));
    QivoTest::settleViews();
    const QStringList texts = QivoTest::shownTexts(view);
    EXPECT_TRUE(texts.contains(localized(u"reveal.failedTitle"))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(QDir::toNativeSeparators(media().exports().exportResult()->destination)))
        << texts.join(u'|').toStdString();
    QivoTest::renderWindow(views, view, "media-tab-export-folder-unopened");
    EXPECT_TRUE(views.warnings().isEmpty()) << warnings().toStdString();
}

// A movie whose file decodes to no picture keeps its placeholder, which
// shows the length the photo library gives it; any other movie on screen
// shows its picture over its own.
TEST_F(BrokenMoviePhoneTest, AMovieThatDoesNotDecodeShowsItsLengthOnItsPlaceholder)
{
    QString broken;
    for (const CameraRollFile &file : cameraRoll.files)
        if (file.kind == CameraRollFile::Kind::Video && broken.isEmpty())
            broken = u'/' + file.path;
    ASSERT_FALSE(broken.isEmpty());
    showScannedPage();
    media().filters().setFilter(MediaBrowse::TypeFilter::Video);
    QivoTest::settleViews();
    QivoTest::renderWindow(views, view, "media-tab-broken-movie");
    // The cells on screen by their item, a pooled row's left out.
    const auto cells = [&] {
        QHash<QString, QQuickItem *> found;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (const QVariant id = item->property("shownID"); id.isValid() && item->property("cell").isValid()) {
                if (!id.toString().isEmpty())
                    found.insert(id.toString(), item);
                return;
            }
            for (QQuickItem *child : item->childItems())
                visit(child);
        };
        visit(view);
        return found;
    };
    const auto pictureShown = [](QQuickItem *cell) {
        QQuickItem *image = QivoTest::findItem(cell, QStringLiteral("thumbnailImage"));
        return image && image->property("status").toInt() == 1;
    };
    waitFor([&] {
        QivoTest::renderWindow(views, view, "media-tab-broken-movie");
        const auto shown = cells();
        if (!shown.contains(broken) || media().scanner()->hasThumbnailWork())
            return false;
        for (auto cell = shown.cbegin(); cell != shown.cend(); ++cell)
            if (cell.key() != broken && !pictureShown(*cell))
                return false;
        return true;
    });
    const auto shown = cells();
    QQuickItem *cell = shown.value(broken);
    EXPECT_FALSE(pictureShown(cell)) << "no picture decodes from the broken movie";
    QQuickItem *placeholder = QivoTest::findItem(cell, QStringLiteral("thumbnailPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    QQuickItem *length = QivoTest::findItem(cell, QStringLiteral("placeholderDuration"));
    ASSERT_NE(length, nullptr);
    EXPECT_TRUE(length->isVisible());
    EXPECT_EQ(length->property("text").toString(), QStringLiteral("0:03"));
    EXPECT_TRUE(QivoTest::findItem(cell, QStringLiteral("videoBadge"))->isVisible());
    for (auto other = shown.cbegin(); other != shown.cend(); ++other) {
        if (other.key() == broken)
            continue;
        SCOPED_TRACE(other.key().toStdString());
        EXPECT_FALSE(QivoTest::findItem(*other, QStringLiteral("thumbnailPlaceholder"))->isVisible());
    }
    EXPECT_TRUE(views.warnings().isEmpty()) << warnings().toStdString();
}

// The catalogue keeps the thumbnails beside its list, and the grid's list
// is positions into it: a list picked anew (another order, then the first
// again) shows the thumbnails that landed before, with none asked again of
// the phone or the disk.
TEST_F(MediaPagePhoneTest, AListPickedAnewShowsTheThumbnailsThatLandedBefore)
{
    showScannedPage();
    QivoTest::renderWindow(views, view, "media-tab-grid");
    const auto settled = [&] {
        waitFor([&] { return thumbnails(1) > 0 && thumbnails(2) == 0 && !media().scanner()->hasThumbnailWork(); });
    };
    settled();
    const int shownFirst = thumbnails(1);
    EXPECT_EQ(media().filters().filteredItems().source().constData(), media().scanner()->items().constData());

    media().filters().setSortOrder(MediaBrowse::SortOrder::DateAsc);
    QivoTest::settleViews();
    QivoTest::renderWindow(views, view, "media-tab-oldest");
    settled();
    const int fromPhone = media().scanner()->phoneThumbnailCount();
    const qint64 fromDisk = media().scanner()->thumbnails().diskHits();

    media().filters().setSortOrder(MediaBrowse::SortOrder::DateDesc);
    QivoTest::settleViews();
    QivoTest::renderWindow(views, view, "media-tab-newest-again");
    settled();
    EXPECT_EQ(thumbnails(1), shownFirst);
    EXPECT_EQ(media().scanner()->phoneThumbnailCount(), fromPhone);
    EXPECT_EQ(media().scanner()->thumbnails().diskHits(), fromDisk);
    for (const MediaItem &record : media().scanner()->items())
        ASSERT_FALSE(record.thumbnailData) << "the list itself holds none";
    EXPECT_TRUE(views.warnings().isEmpty()) << warnings().toStdString();
}

// A delete the phone refuses shows one notice over the page; closing it
// sets the delete back to idle and the notice goes.
TEST_F(MediaPagePhoneTest, ARefusedDeleteShowsItsNoticeUntilItIsDismissed)
{
    showScannedPage();
    const MediaItemView shown = media().filters().filteredItems();
    ASSERT_GE(shown.size(), 4);
    // Far from the first item, so no neighbour download of the first
    // preview copies it before its read fails.
    const MediaItem &unreadable = shown.last();
    phone().failReadAfter(unreadable.path().mid(1), 0);
    media().filters().toggleSelection(shown[0].id);
    media().filters().toggleSelection(shown[1].id);
    media().exports().exportTo(QUrl::fromLocalFile(QFileInfo(folder.path()).canonicalFilePath()));
    waitFor([&] { return !media().phase().isRunning() && media().exports().exportResult().has_value(); });
    ASSERT_TRUE(media().exports().isSelectionVerified());

    phone().refuseRemoval(shown[1].id.mid(1));
    QMetaObject::invokeMethod(page(), "confirmDelete");
    DesignSystem::MenuCardPresenter *presenter = made.state->menuCardPresenter();
    ASSERT_TRUE(presenter->hasDialog());
    presenter->dialogForm()->answerPrimary();
    waitFor([&] { return media().deletion().deletePhase().kind() == DesignSystem::OperationPhase::Kind::Failed; });
    EXPECT_EQ(media().deletion().deletePhase().message(), localized(u"media.deleteFailed"));
    ASSERT_TRUE(isShown("noticeCard"));
    QivoTest::renderWindow(views, view, "media-tab-delete-failed");

    auto *state = page()->property("pageState").value<MediaPageState *>();
    ASSERT_NE(state, nullptr);
    state->dismissNotice();
    QivoTest::settleViews();
    EXPECT_EQ(media().deletion().deletePhase(), DesignSystem::OperationPhase::idle());
    EXPECT_FALSE(isShown("noticeCard"));
    EXPECT_EQ(media().activeWriteCount(), 0);
}

// No preview files can be prepared yet: the viewer shows the thumbnail
// with the notice, never a spinner for good, and closes clean.
TEST_F(MediaPagePhoneTest, TheViewerShowsTheCopiedFileOrSaysWhyItCannot)
{
    showScannedPage();
    const MediaItemView shown = media().filters().filteredItems();
    ASSERT_GE(shown.size(), 4);
    // Far from the first item, so no neighbour download of the first
    // preview copies it before its read fails.
    const MediaItem &unreadable = shown.last();
    phone().failReadAfter(unreadable.path().mid(1), 0);

    // The first item is copied off the phone and the viewer shows the copy.
    QMetaObject::invokeMethod(&media().previews(), "openPreview", Q_ARG(QString, shown[0].id));
    waitFor([&] { return !media().previews().previewPhase().isRunning(); });
    ASSERT_TRUE(isShown("viewerChrome")) << warnings().toStdString();
    ASSERT_TRUE(media().previews().previewResource().has_value());
    EXPECT_EQ(media().previews().previewResource()->id, shown[0].id);
    EXPECT_TRUE(QFileInfo::exists(media().previews().previewResource()->fileURL));
    EXPECT_FALSE(shownTexts(find("viewerChrome")).contains(localized(u"media.previewFailed")));

    // The viewer is drawn at the window root, over the tab bar, not inside the page.
    QQuickItem *layer = find("overlayLayer");
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->parentItem(), find("windowOverlay"));
    EXPECT_EQ(QivoTest::findItem(qobject_cast<QQuickItem *>(page()), QStringLiteral("viewerChrome")), nullptr);
    QQuickItem *tabBar = find("tabBar");
    ASSERT_NE(tabBar, nullptr);
    // Beside the photo, which is drawn in the middle: the viewer's black backdrop.
    const QImage covered = QivoTest::renderWindow(views, view, "media-tab-viewer");
    const QPointF tabs = tabBar->mapToScene(QPointF(12, tabBar->height() / 2));
    const QRgb atTabs = covered.pixel(tabs.toPoint());
    EXPECT_LT(qRed(atTabs) + qGreen(atTabs) + qBlue(atTabs), 60)
        << "the viewer's backdrop over the tab bar at " << tabs.x() << "," << tabs.y();
    EXPECT_EQ(
        layer->mapRectToScene(QRectF(0, 0, layer->width(), layer->height())), QRectF(QPointF(0, 0), view->size()));
    QMetaObject::invokeMethod(&media().previews(), "closePreview");
    media().previews().setViewerItemIDText(QString());
    QivoTest::settleViews();

    // The last one's read fails on the phone: the viewer says so, and
    // closing it leaves the preview idle.
    QMetaObject::invokeMethod(&media().previews(), "openPreview", Q_ARG(QString, unreadable.id));
    waitFor([&] { return !media().previews().previewPhase().isRunning(); });
    ASSERT_TRUE(isShown("viewerChrome")) << warnings().toStdString();
    EXPECT_TRUE(shownTexts(find("viewerChrome")).contains(localized(u"media.previewFailed")))
        << shownTexts(find("viewerChrome")).join(u'|').toStdString();
    QivoTest::renderWindow(views, view, "media-tab-viewer-unavailable");

    QMetaObject::invokeMethod(&media().previews(), "closePreview");
    media().previews().setViewerItemIDText(QString());
    QivoTest::settleViews();
    EXPECT_FALSE(isShown("viewerChrome"));
    EXPECT_EQ(media().previews().previewPhase(), DesignSystem::OperationPhase::idle());
}

// The storage sheet's screenshot row counts what the same model lists.
TEST_F(MediaPagePhoneTest, TheStorageSheetsPhotoRowsReadTheScannedModel)
{
    showScannedPage();
    const QList<MediaItem> screenshots = media().library().albumItems(PhotoAlbum::Kind::Screenshots);
    const int expected = int(std::count_if(cameraRoll.files.cbegin(), cameraRoll.files.cend(),
        [](const CameraRollFile &file) { return file.kind == CameraRollFile::Kind::Screenshot; }));
    ASSERT_GT(expected, 0);
    EXPECT_EQ(screenshots.size(), expected);
    const SheetRow *row = storageRow("screenshots");
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->note, localized(u"clean.reading"));
    EXPECT_EQ(row->count, QString::number(expected)) << row->note.toStdString();
    EXPECT_FALSE(row->size.isEmpty());
}

// The camera's session cut while it lists the roll: the page says the
// photos could not be read, at once rather than after the scan's wait for
// the catalogue, and the next check (the camera's own, or the state
// screen's retry) lists the roll again, the message goes and no photo is
// missing.
TEST_F(MediaPagePhoneTest, AListingCutSaysSoUntilTheNextCheckListsEveryPhoto)
{
    showScannedPage();
    const qsizetype all = media().scanner()->items().size();
    const QString message = localized(u"media.unreadableTitle");
    const QString afc = QLatin1String(VirtualPhone::Services::afc);
    for (const bool retried : { false, true }) {
        SCOPED_TRACE(retried ? "listed again by the retry" : "listed again by the camera's check");
        // A fresh camera; its session's first request is the one cut.
        phone().cutAfterNextOperation(afc, QStringLiteral("ReadDirectory"));
        media().retryScan();
        waitFor([&] { return media().scanner()->listingFailed() && !media().scanner()->isScanning(); });
        EXPECT_EQ(media().scanner()->listingError()->kind, DeviceError::Kind::ConnectionLost);
        EXPECT_TRUE(isShown("pageStatus"));
        EXPECT_TRUE(shownTexts(view).contains(message)) << shownTexts(view).join(u'|').toStdString();
        QQuickItem *retry = QivoTest::findItem(qobject_cast<QQuickItem *>(page()), QStringLiteral("statusRetry"));
        ASSERT_TRUE(retry && retry->isVisible());
        if (retried) {
            const Camera::CameraDevicePtr cut = media().scanner()->cameraDevice();
            QivoTest::renderWindow(views, view, "media-tab-listing-cut");
            QQuickWindow *window = QivoTest::shownWindow(view);
            ASSERT_NE(window, nullptr);
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QivoTest::centreOf(retry));
            ASSERT_NE(media().scanner()->cameraDevice(), cut) << "the retry asks for a fresh camera";
        } else {
            // The check the camera's timer asks for.
            auto camera = std::dynamic_pointer_cast<Camera::PhoneCamera>(media().scanner()->cameraDevice());
            ASSERT_TRUE(camera);
            camera->pollNow();
        }
        waitFor([&] {
            return !media().scanner()->listingFailed() && media().scanner()->isCatalogComplete()
                && !media().scanner()->isScanning() && media().scanner()->items().size() == all;
        });
        EXPECT_FALSE(shownTexts(view).contains(message));
        EXPECT_TRUE(isShown("workingPage"));
    }
}
