// SPDX-License-Identifier: GPL-3.0-or-later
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

// Plays the media page's role: the tests write, read and call through string paths on the model's
// meta-object, as QML would, then compare the outcome with the typed C++ getters. The three items
// differ in type and in size, so each filter shows exactly one of them and each size order is
// distinct.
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
    // The page's names as its QML reads them: a part's by "part.name".
    QObject *part(const char *name) { return model().property(name).value<QObject *>(); }
    // Splits at the first dot: "filters.mode" gives the object behind the model's "filters"
    // property and the name "mode", while "scanner", having no dot, stays on the model itself. An
    // unknown part name gives a null object, which is why read, write and call test it first.
    std::pair<QObject *, QByteArray> owner(const char *path)
    {
        const QByteArray name(path);
        const qsizetype dot = name.indexOf('.');
        if (dot < 0)
            return { &model(), name };
        return { part(name.left(dot).constData()), name.mid(dot + 1) };
    }
    // The result is an invalid QVariant both for an absent value and for a path that names no
    // property, so a property that is renamed must be renamed in these strings too.
    QVariant read(const char *path)
    {
        const auto [object, name] = owner(path);
        return object ? object->property(name.constData()) : QVariant();
    }
    // ASSERT_TRUE needs a void function and leaves only this helper, so the calling test goes on
    // after a failed write. setProperty returns false when the name is not a declared property or
    // the value cannot be converted to its type.
    void write(const char *path, const QVariant &value)
    {
        const auto [object, name] = owner(path);
        ASSERT_TRUE(object && object->setProperty(name.constData(), value)) << path;
    }
    // Invokes without arguments. True means that the method was found and invoked, not that it
    // changed anything, so the callers check the state afterwards.
    bool call(const char *path)
    {
        const auto [object, name] = owner(path);
        return object && QMetaObject::invokeMethod(object, name.constData());
    }

    // The settings, the preview downloads and the duplicate scan are the test's.
    MediaViewModel::Environment environment()
    {
        MediaViewModel::Environment env;
        env.settings = settings.get();
        // The fixture keeps the promise and hands the model its future, so a preparation stays
        // running until a test adds a result and finishes it. Another preparation replaces the
        // promise kept here.
        env.preparePreview = [this](const MediaItem &) {
            preparing = std::make_shared<QPromise<std::optional<MediaPreviewResource>>>();
            preparing->start();
            return preparing->future();
        };
        // duplicateRun is looked up when a scan runs, not when the rig is built, so a test can
        // assign it in its body. While it is empty the scan does nothing.
        env.makeDuplicateScan = [this](MediaViewModel &) {
            return [this](const QUuid &session, const QUuid &run, DuplicateScanInputs inputs) {
                if (duplicateRun)
                    duplicateRun(session, run, std::move(inputs));
            };
        };
        return env;
    }

    // The order of these members matters: the initializer of rig calls environment(), which reads
    // settings, so settings has to be constructed before rig. It is also destroyed after it.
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
        // An empty type means that no filter applies; shown lists the ids expected, in order.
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
        model().filters().toggleSelection(items[0].id);
        write("filters.selectedFilter", c.filter);
        EXPECT_EQ(model().filters().selectedFilter(), c.type);
        // The value read need not be the value written: 7 selects no type, so the property reads
        // -1 afterwards.
        EXPECT_EQ(read("filters.selectedFilter").toInt(), c.type ? int(*c.type) : -1);
        EXPECT_EQ(idsIn(read("filters.filteredItems")), c.shown);
        // The write above has already set this filter, so the call must accept the same value
        // again without switching it off. Q_ARG passes the type under its written name, which has
        // to match the name the meta-object knows, hence the full qualification.
        QMetaObject::invokeMethod(
            part("filters"), "setFilter", Q_ARG(Qivo::MediaBrowse::TypeFilter, MediaBrowse::TypeFilter(c.filter)));
        EXPECT_EQ(model().filters().selectedFilter(), c.type);
    }

    write("filters.selectedAlbumID", QStringLiteral("smart.favorites"));
    EXPECT_EQ(model().filters().selectedAlbumID(), QStringLiteral("smart.favorites"));
    EXPECT_FALSE(model().filters().isSelecting()) << "a new album ends the selection";
    write("filters.selectedAlbumID", QString());
    EXPECT_EQ(model().filters().selectedAlbumID(), std::nullopt) << "\"\" is the whole library";
    EXPECT_EQ(read("filters.selectedAlbumID").toString(), QString());

    QMetaObject::invokeMethod(
        part("filters"), "setMode", Q_ARG(Qivo::MediaBrowse::Mode, MediaBrowse::Mode::Duplicates));
    EXPECT_EQ(model().filters().mode(), MediaBrowse::Mode::Duplicates);
    EXPECT_EQ(read("filters.mode").toInt(), 1);
    QMetaObject::invokeMethod(part("filters"), "setMode", Q_ARG(Qivo::MediaBrowse::Mode, MediaBrowse::Mode::Library));
    EXPECT_EQ(model().filters().mode(), MediaBrowse::Mode::Library);

    // The filter is at every type, the album is unset and the mode is back at Library, so all
    // three items are there to sort. Order 3 gives 1000, 2000, 4000, which is the order of items;
    // order 2 puts the 4000 item first.
    write("filters.sortOrder", 3);
    EXPECT_EQ(model().filters().sortOrder(), MediaBrowse::SortOrder::SizeAsc);
    EXPECT_EQ(idsIn(read("filters.filteredItems")), QivoTest::idsOf(items)) << "smallest first";
    write("filters.sortOrder", 2);
    EXPECT_EQ(idsIn(read("filters.filteredItems")).first(), items[2].id) << "largest first";
}

TEST_F(PageValues, AbsentValuesReadAsTheirEmptyForms)
{
    // These absent values read as an invalid QVariant, while the ids and folders below read as
    // empty strings or an empty URL, which the page can use without a check.
    EXPECT_FALSE(read("exports.exportResult").isValid());
    EXPECT_FALSE(read("filters.exportedIDs").isValid());
    EXPECT_FALSE(read("previews.previewResource").isValid());
    EXPECT_FALSE(read("library.librarySyncsWithICloud").isValid());
    EXPECT_TRUE(read("previews.viewerItemID").toString().isEmpty());
    EXPECT_TRUE(read("previews.previewingItemID").toString().isEmpty());
    EXPECT_TRUE(read("exports.lastExportDirectory").toString().isEmpty());
    EXPECT_TRUE(read("exports.exportFolder").toUrl().isEmpty());
    EXPECT_EQ(read("library.librarySummary").toInt(), 0);
    EXPECT_TRUE(read("previews.comparisonResources").toList().isEmpty());
    EXPECT_EQ(read("scanner").value<QObject *>(), model().scanner());
    // The page reaches each part through the model, always the same one.
    const std::pair<const char *, QObject *> parts[] = { { "filters", &model().filters() },
        { "library", &model().library() }, { "exports", &model().exports() }, { "deletion", &model().deletion() },
        { "previews", &model().previews() }, { "duplicateScan", &model().duplicateScan() } };
    for (const auto &[name, object] : parts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(part(name), object);
        // A constant property has no change signal, so bindings through a part update on the
        // part's own signals alone. Replacing a part object would leave the page bound to the old
        // one.
        EXPECT_TRUE(model().metaObject()->property(model().metaObject()->indexOfProperty(name)).isConstant());
    }

    QSignalSpy folderSpy(&model().exports(), &MediaExports::exportFolderChanged);
    // The page passes a file URL and the model keeps the plain local path, turning it back into a
    // URL when the property is read.
    QMetaObject::invokeMethod(
        part("exports"), "exportTo", Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral("/tmp/Out"))));
    EXPECT_EQ(read("exports.exportFolder").toUrl(), QUrl::fromLocalFile(QStringLiteral("/tmp/Out")));
    EXPECT_EQ(model().exports().exportFolder(), QStringLiteral("/tmp/Out"));
    QMetaObject::invokeMethod(
        part("exports"), "exportTo", Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral("/tmp/Out"))));
    EXPECT_EQ(folderSpy.count(), 1) << "the same folder again changes nothing";
    // An empty URL clears the folder. That is a real change, so it brings the second signal.
    QMetaObject::invokeMethod(part("exports"), "exportTo", Q_ARG(QUrl, QUrl()));
    EXPECT_EQ(model().exports().exportFolder(), std::nullopt);
    EXPECT_EQ(folderSpy.count(), 2);
}

TEST_F(PageValues, TheSelectionAndItsTotalsNotifyWhenTheyChange)
{
    // The spies must exist before the toggle to catch its signals. The checks ask for at least one
    // signal, since what matters is that the page reads again, not how often.
    QSignalSpy totals(&model().filters(), &MediaFilters::byteCountsChanged);
    QSignalSpy verified(&model().exports(), &MediaExports::selectionVerifiedChanged);
    QSignalSpy resume(&model().exports(), &MediaExports::canResumeExportChanged);
    QMetaObject::invokeMethod(part("filters"), "toggleSelection", Q_ARG(QString, items[1].id));
    EXPECT_EQ(read("filters.selectedItems").toStringList(), QStringList { items[1].id });
    EXPECT_EQ(read("filters.selectedByteCount").toDouble(), 2000);
    // The total covers every item shown, selected or not: 1000 + 2000 + 4000 = 7000.
    EXPECT_EQ(read("filters.filteredByteCount").toDouble(), 7000);
    EXPECT_GE(totals.count(), 1);
    EXPECT_GE(verified.count(), 1);
    EXPECT_GE(resume.count(), 1);
    EXPECT_FALSE(read("exports.isSelectionVerified").toBool());

    // A list set whole is read again by the page; a thumbnail it carries is
    // kept beside the scanner's list, not in the page's.
    QSignalSpy filtered(&model().filters(), &MediaFilters::filteredItemsChanged);
    QList<MediaItem> withThumbnail = items;
    withThumbnail[0].thumbnailData = QByteArray("jpeg");
    rig.scanner().setItems(withThumbnail);
    rig.scanner().catalog().reindex();
    EXPECT_GE(filtered.count(), 1);
    EXPECT_EQ(rig.scanner().itemWithID(items[0].id)->thumbnailData, QByteArray("jpeg"));
    for (const MediaItem &item : model().filters().filteredItems())
        EXPECT_FALSE(item.thumbnailData);
}

TEST_F(PageValues, CancellingThePreviewPreparationKeepsTheViewer)
{
    QMetaObject::invokeMethod(part("previews"), "openPreview", Q_ARG(QString, items[0].id));
    ASSERT_TRUE(model().previews().previewPhase().isRunning());
    ASSERT_EQ(model().previews().previewingItemID(), items[0].id);
    // The model lets go of its task on cancel, so this handle is taken first; through it the test
    // can still see that the task itself was cancelled.
    const MediaTaskHandle task = model().previews().previewTask();
    ASSERT_TRUE(task);
    EXPECT_TRUE(call("previews.cancelPreparation"));
    EXPECT_TRUE(task->isCancelled());
    EXPECT_EQ(model().previews().previewTask(), nullptr);
    EXPECT_EQ(model().previews().previewingItemID(), std::nullopt);
    EXPECT_EQ(model().previews().previewPhase(), OperationPhase::idle());
    EXPECT_EQ(model().previews().viewerItemID(), items[0].id) << "the viewer stays";
    // The download that ends afterwards lands nowhere.
    preparing->addResult(std::nullopt);
    preparing->finish();
    ModelRig::drain();
    EXPECT_EQ(model().previews().previewPhase(), OperationPhase::idle());

    QMetaObject::invokeMethod(part("previews"), "openPreview", Q_ARG(QString, QStringLiteral("/DCIM/none")));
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
    // Replaces the fixture's mixed items with three photos of 500 bytes each, IMG_100.JPG to
    // IMG_102.JPG.
    rig.setItems(photos);
    model().duplicateScan().start();
    // The scan function is reached only once the pending work has run, so runSession and runID are
    // filled in by this drain.
    ModelRig::drain();
    ASSERT_TRUE(model().duplicates()->phase().isRunning());
    // Shows that the captured ids really name the live run; without it, the check after the cancel
    // could pass on ids that were never filled in.
    ASSERT_TRUE(model().duplicateScan().isCurrentRun(runSession, runID));
    const MediaTaskHandle task = model().duplicateScan().task();
    ASSERT_TRUE(task);
    EXPECT_TRUE(call("duplicateScan.cancel"));
    EXPECT_FALSE(model().duplicateScan().isCurrentRun(runSession, runID)) << "later results are dropped";
    EXPECT_EQ(model().duplicates()->phase(), OperationPhase::idle());
    EXPECT_EQ(model().duplicateScan().task(), nullptr);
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
    // The closer on exports acts on the model's own phase, while the one on deletion acts on the
    // phase held by that part.
    const Case cases[] = {
        { "exports.dismissFailure", [&](const OperationPhase &p) { m.setPhase(p); }, [&] { return m.phase(); } },
        { "deletion.dismissFailure", [&](const OperationPhase &p) { m.deletion().setDeletePhase(p); },
            [&] { return m.deletion().deletePhase(); } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closer);
        c.set(OperationPhase::failed(QStringLiteral("The iPhone was disconnected.")));
        EXPECT_TRUE(call(c.closer));
        EXPECT_EQ(c.get(), OperationPhase::idle());
        c.set(OperationPhase::running());
        EXPECT_TRUE(call(c.closer));
        EXPECT_EQ(c.get(), OperationPhase::running());
        // The closer has left the phase running, so it is put back by hand before the next case
        // and the preview below.
        c.set(OperationPhase::idle());
    }

    // Here the failure is brought about by a real preparation that ends with an empty result,
    // instead of by setting the phase.
    QMetaObject::invokeMethod(part("previews"), "openPreview", Q_ARG(QString, items[0].id));
    preparing->addResult(std::nullopt);
    preparing->finish();
    ModelRig::drain();
    // The phase must have failed first, or the idle phase after the closer would prove nothing.
    ASSERT_EQ(model().previews().previewPhase(), OperationPhase::failed(localized(u"media.previewFailedDetail")));
    EXPECT_TRUE(call("previews.dismissFailure"));
    EXPECT_EQ(model().previews().previewPhase(), OperationPhase::idle());
}

TEST_F(PageValues, ThePreviewResourceTravelsAsAMapOfItsFields)
{
    QMetaObject::invokeMethod(part("previews"), "openPreview", Q_ARG(QString, items[1].id));
    MediaPreviewResource resource;
    resource.id = items[1].id;
    resource.itemName = items[1].name;
    // The space and the '#' test the conversion to a URL. Parsed as URL text, the path would end
    // at "IMG 0002" and "1.MOV" would become the fragment, so toLocalFile would not give the whole
    // path back.
    resource.fileURL = QStringLiteral("/previews/IMG 0002#1.MOV");
    resource.size = 2000;
    resource.type = MediaItem::MediaType::Video;
    preparing->addResult(resource);
    preparing->finish();
    ModelRig::drain();
    // The map carries the type as a word, "video", unlike filters.selectedFilter, which uses the
    // number.
    const QVariantMap map = read("previews.previewResource").toMap();
    EXPECT_EQ(map.value(QStringLiteral("id")).toString(), items[1].id);
    EXPECT_EQ(map.value(QStringLiteral("fileURL")).toUrl().toLocalFile(), resource.fileURL);
    EXPECT_EQ(map.value(QStringLiteral("type")).toString(), QStringLiteral("video"));
    EXPECT_EQ(map.value(QStringLiteral("itemName")).toString(), items[1].name);
}
