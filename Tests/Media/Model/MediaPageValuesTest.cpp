// The model under the names and values the media page reads: the value
// conventions, the page's own actions (cancels and notice closers) and the
// notifications of the values it derives.
#include "ModelFixture.h"

#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QMetaProperty>
#include <QPromise>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qivo;
using DesignSystem::OperationPhase;
using QivoTest::mediaItem;
using QivoTest::ModelRig;

namespace {

class PageValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        items = { mediaItem(QStringLiteral("IMG_0001.JPG"), 1000, 3),
            mediaItem(QStringLiteral("IMG_0002.MOV"), 2000, 2), mediaItem(QStringLiteral("IMG_0003.PDF"), 4000, 1) };
        rig.setItems(items);
    }

    MediaViewModel &model() { return *rig.model; }
    QVariant read(const char *name) { return model().property(name); }
    void write(const char *name, const QVariant &value) { ASSERT_TRUE(model().setProperty(name, value)) << name; }
    bool call(const char *method) { return QMetaObject::invokeMethod(&model(), method); }

    // The settings, the preview downloads and the duplicate scan are the test's.
    MediaViewModel::Environment environment()
    {
        MediaViewModel::Environment env;
        env.settings = settings.get();
        env.preparePreview = [this](const MediaItem &) {
            preparing = std::make_shared<QPromise<std::optional<MediaPreviewResource>>>();
            preparing->start();
            return preparing->future();
        };
        env.makeDuplicateScan = [this](MediaViewModel &) {
            return [this](const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) {
                if (duplicateRun)
                    duplicateRun(session, run, std::move(inputs));
            };
        };
        return env;
    }

    std::unique_ptr<Settings> settings = Settings::inMemory();
    MediaViewModel::DuplicateScanRun duplicateRun;
    ModelRig rig { environment() };
    std::shared_ptr<QPromise<std::optional<MediaPreviewResource>>> preparing;
    QList<MediaItem> items;
};

QStringList idsIn(const QVariant &list)
{
    return QivoTest::idsOf(list.value<MediaItemList>().items);
}

} // namespace

TEST_F(PageValues, TheTypeFilterAlbumModeAndOrderAsThePageWritesThem)
{
    struct Case
    {
        const char *name;
        int filter;
        std::optional<MediaItem::MediaType> type;
        QStringList shown;
    };
    const Case cases[] = {
        { "photos", 0, MediaItem::MediaType::Photo, { items[0].id } },
        { "videos", 1, MediaItem::MediaType::Video, { items[1].id } },
        { "other", 2, MediaItem::MediaType::Other, { items[2].id } },
        { "every type", -1, std::nullopt, QivoTest::idsOf(items) },
        { "out of range is every type", 7, std::nullopt, QivoTest::idsOf(items) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        model().toggleSelection(items[0].id);
        write("selectedFilter", c.filter);
        EXPECT_EQ(model().filters().selectedFilter(), c.type);
        EXPECT_EQ(read("selectedFilter").toInt(), c.type ? int(*c.type) : -1);
        EXPECT_EQ(idsIn(read("filteredItems")), c.shown);
        QMetaObject::invokeMethod(
            &model(), "setFilter", Q_ARG(Qivo::MediaBrowse::TypeFilter, MediaBrowse::TypeFilter(c.filter)));
        EXPECT_EQ(model().filters().selectedFilter(), c.type);
    }

    write("selectedAlbumID", QStringLiteral("smart.favorites"));
    EXPECT_EQ(model().filters().selectedAlbumID(), QStringLiteral("smart.favorites"));
    EXPECT_FALSE(model().isSelecting()) << "a new album ends the selection";
    write("selectedAlbumID", QString());
    EXPECT_EQ(model().filters().selectedAlbumID(), std::nullopt) << "\"\" is the whole library";
    EXPECT_EQ(read("selectedAlbumID").toString(), QString());

    QMetaObject::invokeMethod(&model(), "setMode", Q_ARG(Qivo::MediaBrowse::Mode, MediaBrowse::Mode::Duplicates));
    EXPECT_EQ(model().mode(), MediaViewModel::Mode::Duplicates);
    EXPECT_EQ(read("mode").toInt(), 1);
    QMetaObject::invokeMethod(&model(), "setMode", Q_ARG(Qivo::MediaBrowse::Mode, MediaBrowse::Mode::Library));
    EXPECT_EQ(model().mode(), MediaViewModel::Mode::Library);

    write("sortOrder", 3);
    EXPECT_EQ(model().sortOrder(), MediaViewModel::SortOrder::SizeAsc);
    EXPECT_EQ(idsIn(read("filteredItems")), QivoTest::idsOf(items)) << "smallest first";
    write("sortOrder", 2);
    EXPECT_EQ(idsIn(read("filteredItems")).first(), items[2].id) << "largest first";
}

TEST_F(PageValues, AbsentValuesReadAsTheirEmptyForms)
{
    EXPECT_FALSE(read("exportResult").isValid());
    EXPECT_FALSE(read("exportedIDs").isValid());
    EXPECT_FALSE(read("previewResource").isValid());
    EXPECT_FALSE(read("librarySyncsWithICloud").isValid());
    EXPECT_TRUE(read("viewerItemID").toString().isEmpty());
    EXPECT_TRUE(read("previewingItemID").toString().isEmpty());
    EXPECT_TRUE(read("lastBackupDirectory").toString().isEmpty());
    EXPECT_TRUE(read("exportFolder").toUrl().isEmpty());
    EXPECT_EQ(read("librarySummary").toInt(), 0);
    EXPECT_TRUE(read("comparisonResources").toList().isEmpty());
    EXPECT_EQ(read("scanner").value<QObject *>(), model().scanner());

    QSignalSpy folderSpy(&model(), &MediaViewModel::exportFolderChanged);
    QMetaObject::invokeMethod(
        &model(), "setExportFolder", Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral("/tmp/Out"))));
    EXPECT_EQ(read("exportFolder").toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp/Out")));
    EXPECT_EQ(model().exports().exportFolder(), QStringLiteral("/tmp/Out"));
    QMetaObject::invokeMethod(
        &model(), "setExportFolder", Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral("/tmp/Out"))));
    EXPECT_EQ(folderSpy.count(), 1) << "the same folder again changes nothing";
    QMetaObject::invokeMethod(&model(), "setExportFolder", Q_ARG(QUrl, QUrl()));
    EXPECT_EQ(model().exports().exportFolder(), std::nullopt);
    EXPECT_EQ(folderSpy.count(), 2);
}

TEST_F(PageValues, TheSelectionAndItsTotalsNotifyWhenTheyChange)
{
    QSignalSpy totals(&model(), &MediaViewModel::byteCountsChanged);
    QSignalSpy verified(&model(), &MediaViewModel::selectionVerifiedChanged);
    QSignalSpy resume(&model(), &MediaViewModel::canResumeExportChanged);
    QMetaObject::invokeMethod(&model(), "toggleSelection", Q_ARG(QString, items[1].id));
    EXPECT_EQ(read("selectedItems").toStringList(), QStringList { items[1].id });
    EXPECT_EQ(read("selectedByteCount").toDouble(), 2000);
    EXPECT_EQ(read("filteredByteCount").toDouble(), 7000);
    EXPECT_GE(totals.count(), 1);
    EXPECT_GE(verified.count(), 1);
    EXPECT_GE(resume.count(), 1);
    EXPECT_FALSE(read("isSelectionVerified").toBool());

    // A thumbnail arriving changes the scanner's items in place: the page's
    // list is read again (and hits the cache).
    QSignalSpy filtered(&model(), &MediaViewModel::filteredItemsChanged);
    QList<MediaItem> withThumbnail = items;
    withThumbnail[0].thumbnailData = QByteArray("jpeg");
    rig.scanner().setItems(withThumbnail);
    EXPECT_GE(filtered.count(), 1);
    EXPECT_EQ(model().filters().filteredItems().first().thumbnailData, QByteArray("jpeg"));
}

TEST_F(PageValues, CancellingThePreviewPreparationKeepsTheViewer)
{
    QMetaObject::invokeMethod(&model(), "openPreview", Q_ARG(QString, items[0].id));
    ASSERT_TRUE(model().previewPhase().isRunning());
    ASSERT_EQ(model().previews().previewingItemID(), items[0].id);
    const MediaTaskHandle task = model().previews().previewTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(call("cancelPreviewPreparation"));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(model().previews().previewTask(), nullptr);
    EXPECT_EQ(model().previews().previewingItemID(), std::nullopt);
    EXPECT_EQ(model().previewPhase(), OperationPhase::idle());
    EXPECT_EQ(model().previews().viewerItemID(), items[0].id) << "the viewer stays";
    // The download that ends afterwards lands nowhere.
    preparing->addResult(std::nullopt);
    preparing->finish();
    ModelRig::drain();
    EXPECT_EQ(model().previewPhase(), OperationPhase::idle());

    QMetaObject::invokeMethod(&model(), "openPreview", Q_ARG(QString, QStringLiteral("/DCIM/none")));
    EXPECT_EQ(model().previews().viewerItemID(), items[0].id) << "an unknown id opens nothing";
}

TEST_F(PageValues, CancellingTheDuplicateScanDropsItsRun)
{
    QUuid runSession, runID;
    duplicateRun = [&](const QUuid &session, const QUuid &run, DuplicateScanInputs) {
        runSession = session;
        runID = run;
    };
    QList<MediaItem> photos;
    for (int i = 0; i < 3; ++i)
        photos.append(mediaItem(QStringLiteral("IMG_10%1.JPG").arg(i), 500, i));
    rig.setItems(photos);
    model().startDuplicateScan();
    ModelRig::drain();
    ASSERT_TRUE(model().duplicates()->phase().isRunning());
    ASSERT_TRUE(model().handoffs().isCurrentDuplicateRun(runSession, runID));
    const MediaTaskHandle task = model().handoffs().duplicateTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(call("cancelDuplicateScan"));
    EXPECT_FALSE(model().handoffs().isCurrentDuplicateRun(runSession, runID)) << "later results are dropped";
    EXPECT_EQ(model().duplicates()->phase(), OperationPhase::idle());
    EXPECT_EQ(model().handoffs().duplicateTask(), nullptr);
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(model().sessionID(), runSession) << "the media session goes on";
}

// Each close sets its phase back to idle, only while it is still failed: an
// operation started meanwhile is left running.
TEST_F(PageValues, TheNoticeClosersIdleOnlyAFailedPhase)
{
    struct Case
    {
        const char *closer;
        std::function<void(const OperationPhase &)> set;
        std::function<OperationPhase()> get;
    };
    MediaViewModel &m = model();
    const Case cases[] = {
        { "dismissExportFailure", [&](const OperationPhase &p) { m.setPhase(p); }, [&] { return m.phase(); } },
        { "dismissDeleteFailure", [&](const OperationPhase &p) { m.deletion().setDeletePhase(p); },
            [&] { return m.deletePhase(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closer);
        c.set(OperationPhase::failed(QStringLiteral("The iPhone was disconnected.")));
        EXPECT_TRUE(call(c.closer));
        EXPECT_EQ(c.get(), OperationPhase::idle());
        c.set(OperationPhase::running());
        EXPECT_TRUE(call(c.closer));
        EXPECT_EQ(c.get(), OperationPhase::running());
        c.set(OperationPhase::idle());
    }

    QMetaObject::invokeMethod(&model(), "openPreview", Q_ARG(QString, items[0].id));
    preparing->addResult(std::nullopt);
    preparing->finish();
    ModelRig::drain();
    ASSERT_EQ(model().previewPhase(), OperationPhase::failed(localized(u"media.previewFailedDetail")));
    EXPECT_TRUE(call("dismissPreviewFailure"));
    EXPECT_EQ(model().previewPhase(), OperationPhase::idle());
}

TEST_F(PageValues, ThePreviewResourceTravelsAsAMapOfItsFields)
{
    QMetaObject::invokeMethod(&model(), "openPreview", Q_ARG(QString, items[1].id));
    MediaPreviewResource resource;
    resource.id = items[1].id;
    resource.itemName = items[1].name;
    resource.fileURL = QStringLiteral("/previews/IMG 0002#1.MOV");
    resource.size = 2000;
    resource.type = MediaItem::MediaType::Video;
    preparing->addResult(resource);
    preparing->finish();
    ModelRig::drain();
    const QVariantMap map = read("previewResource").toMap();
    EXPECT_EQ(map.value(QStringLiteral("id")).toString(), items[1].id);
    EXPECT_EQ(map.value(QStringLiteral("fileURL")).toUrl().toLocalFile(), resource.fileURL);
    EXPECT_EQ(map.value(QStringLiteral("type")).toString(), QStringLiteral("video"));
    EXPECT_EQ(map.value(QStringLiteral("itemName")).toString(), items[1].name);
}
