// The duplicates page, its rows and tiles, the scan strip and the compare
// view, loaded offscreen over a duplicate state built for each case. PNGs go
// to $QIVO_RENDER_DIR when it is set.
#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Duplicates/DuplicateCompareModel.h"
#include "Duplicates/DuplicateImages.h"
#include "Duplicates/DuplicatePublication.h"
#include "Duplicates/DuplicatesPageModel.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

QQuickItem *shownItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = shownItem(child, name))
            return found;
    }
    return nullptr;
}

void shownItems(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item)
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        shownItems(child, name, found);
}

QString shownText(QObject *view, const char *name)
{
    QQuickItem *item = shownItem(qobject_cast<QQuickItem *>(view), QString::fromLatin1(name));
    return item ? item->property("text").toString() : QStringLiteral("<hidden>");
}

MediaItem photo(int n, qint64 size, bool video = false)
{
    MediaItem m;
    m.id = QStringLiteral("/DCIM/100APPLE/IMG_%1.%2")
               .arg(n, 4, 10, QLatin1Char('0'))
               .arg(video ? QStringLiteral("MOV") : QStringLiteral("JPG"));
    m.path = m.id;
    m.name = m.id.section(QLatin1Char('/'), -1);
    m.size = size;
    m.type = video ? MediaItem::MediaType::Video : MediaItem::MediaType::Photo;
    m.pixelWidth = 4032;
    m.pixelHeight = 3024;
    m.date = QDateTime(QDate(2026, 4, 2), QTime(10, n % 60), Qt::UTC);
    const QImage scene = VirtualPhone::duplicateScene(quint32(n / 3 + 1), 320, 240);
    m.thumbnailData = VirtualPhone::jpegBytes(VirtualPhone::transformed(scene,
        n % 3 == 1 ? VirtualPhone::DuplicateRollItem::Kind::Brighter
                   : VirtualPhone::DuplicateRollItem::Kind::Original));
    return m;
}

struct Page
{
    MediaDuplicateState state;
    QList<MediaItem> items;
    DesignSystem::MenuCardPresenter presenter;
    QList<QSet<QString>> deleted;
    QList<QStringList> compared;
    int scansStarted = 0;
    int scansIfNeeded = 0;
    std::optional<std::pair<QString, QUuid>> phone = std::pair { QStringLiteral("udid"), QUuid::createUuid() };
    std::unique_ptr<DuplicatesPageModel> model;

    Page()
    {
        for (int n = 0; n < 9; ++n)
            items.append(photo(n, 2'400'000 + n * 100'000, n >= 6));
        DuplicatesPageModel::Inputs in;
        in.itemWithID = [this](const QString &id) -> std::optional<MediaItem> {
            for (const MediaItem &m : std::as_const(items)) {
                if (m.id == id)
                    return m;
            }
            return std::nullopt;
        };
        in.catalogItems = [this] { return items; };
        in.sharedItemIDs = [](const QList<MediaItem> &) { return QSet<QString>(); };
        in.librarySyncsWithICloud = [] { return std::optional<bool>(true); };
        in.startDuplicateScan = [this] { ++scansStarted; };
        in.startDuplicateScanIfNeeded = [this] { ++scansIfNeeded; };
        in.deleteItems = [this](const QSet<QString> &ids) { deleted.append(ids); };
        in.compareItems = [this](const QList<MediaItem> &list) {
            QStringList ids;
            for (const MediaItem &m : list)
                ids.append(m.id);
            compared.append(ids);
        };
        in.connectedPhone = [this] { return phone; };
        model = std::make_unique<DuplicatesPageModel>(state, in);
        model->setPresenter(&presenter);
        test(model->groups());
        test(model->strip());
    }

    // The tester goes with its model: a row's tiles model goes with its row.
    static void test(QAbstractItemModel *list)
    {
        new QAbstractItemModelTester(list, QAbstractItemModelTester::FailureReportingMode::Fatal, list);
    }
    // The tiles models of the rows shown now (a row keeps its own while its
    // group is shown).
    void testTiles()
    {
        DuplicateGroupsModel *groups = model->groups();
        for (int row = 0; row < groups->rowCount(); ++row)
            test(groups->data(groups->index(row), DuplicateGroupsModel::TilesRole).value<DuplicateTilesModel *>());
    }

    QString id(int n) const { return items[n].id; }

    void publish()
    {
        DuplicateGroup a;
        a.itemIDs = { id(0), id(1), id(2) };
        a.keepReason = DuplicateKeepReason::Sharpness;
        DuplicateGroup b;
        b.itemIDs = { id(3), id(4) };
        DuplicateGroup v;
        v.itemIDs = { id(6), id(7) };
        Duplicates::Catalog catalog { [this](const QString &i) { return std::optional<MediaItem>(find(i)); },
            [] { return Duplicates::AssetMatches(); }, [](const QList<MediaItem> &) { return QSet<QString>(); } };
        Duplicates::publishDuplicateGroups(state, { a, b, v }, catalog);
    }
    MediaItem find(const QString &i) const
    {
        for (const MediaItem &m : items) {
            if (m.id == i)
                return m;
        }
        return {};
    }
};

struct Shown
{
    QObject *view = nullptr;
    QImage frame;
};

Shown render(ViewHarness &harness, Page &page, const QString &file, QSize size = QSize(900, 640))
{
    harness.engine().addImageProvider(QString::fromLatin1(DuplicateImageProvider::name), new DuplicateImageProvider);
    Shown shown;
    shown.view = harness.create(QStringLiteral("Qivo.Duplicates"), QStringLiteral("DuplicatesView"),
        { { QStringLiteral("model"), QVariant::fromValue(page.model.get()) } });
    if (!shown.view)
        return shown;
    shown.frame = harness.render(shown.view, size);
    keep(shown.frame, file);
    return shown;
}

} // namespace

TEST(DuplicateViewsTest, whileTheFirstScanRunsTheScanningScreenShowsItsProgress)
{
    Page page;
    page.state.setPhase(DesignSystem::OperationPhase::running());
    page.state.setTotal(200);
    page.state.setScanned(57);
    page.state.setProgress(0.95 * 57 / 200);
    QList<std::optional<DuplicateScanThumbnail>> strip(MediaDuplicateState::scanSlotCount);
    for (int k = 0; k < 4; ++k)
        strip[k] = DuplicateScanThumbnail { page.id(k), *page.items[k].thumbnailData };
    page.state.setScanSlots(strip);
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-scanning.png"));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page.scansIfNeeded, 1) << "the page starts the scan when it appears";
    EXPECT_EQ(shownText(shown.view, "scanStatus"), localized(u"media.duplicates.stage.comparing"));
    EXPECT_EQ(shownText(shown.view, "scanCount"), localized(u"media.duplicates.scanCount", 57, 200));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    page.state.setTotal(0);
    EXPECT_EQ(page.model->countText(), QStringLiteral(" "));
    page.model->setAccessRestricted(true);
    EXPECT_EQ(page.model->statusText(), localized(u"media.duplicates.locked"));
    EXPECT_FALSE(page.model->showsStrip());
}

TEST(DuplicateViewsTest, groupsWithTheirMarksAndTheFooter)
{
    Page page;
    page.publish();
    ViewHarness harness;
    const Shown shown = render(harness, page, QStringLiteral("duplicates-groups.png"), QSize(900, 820));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(page.model->screen(), DuplicatesPageModel::Screen::Groups);
    // Defaults: every photo after the keeper; videos unmarked.
    EXPECT_EQ(page.state.selection(), (QSet<QString> { page.id(1), page.id(2), page.id(4) }));
    const auto &rows = page.model->groups()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].title, localized(u"media.duplicates.similar", 3));
    EXPECT_EQ(rows[2].title, localized(u"media.duplicates.similarVideos", 2));
    EXPECT_FALSE(rows[2].showsCompare);
    EXPECT_EQ(rows[0].tiles[0].statusText,
        localized(u"media.duplicates.keepBecause", localized(u"media.duplicates.reason.sharpness")));
    EXPECT_EQ(rows[0].tiles[1].statusText, localized(u"media.duplicates.willDelete"));
    EXPECT_TRUE(rows[0].tiles[0].thumbnailSource.startsWith(QStringLiteral("image://duplicates/tile-")));
    EXPECT_EQ(shownText(shown.view, "footerText"), localized(u"footer.selectedCount", 3));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    // Every tile shows its size beside its line, the keeper's long reason too.
    QList<QQuickItem *> sizes;
    shownItems(qobject_cast<QQuickItem *>(shown.view), QStringLiteral("tileSize"), sizes);
    ASSERT_EQ(sizes.size(), 7);
    for (QQuickItem *size : sizes) {
        SCOPED_TRACE(size->property("text").toString().toStdString());
        EXPECT_TRUE(size->isVisible());
        EXPECT_FALSE(size->property("text").toString().isEmpty());
        QQuickItem *line = size->parentItem();
        QQuickItem *status = nullptr;
        for (QQuickItem *child : line->childItems())
            if (child->objectName() == QLatin1String("tileStatus"))
                status = child;
        ASSERT_TRUE(status);
        EXPECT_LE(size->x() + size->width(), line->width() + 0.5);
        EXPECT_LE(status->x() + status->width() + 8, size->x() + 0.5) << "the line and the size do not overlap";
    }

    // The models stay sound while marks and groups change.
    page.testTiles();
    page.model->keepOnly(page.id(2), rows[0].groupID);
    page.model->toggle(page.id(4), page.model->groups()->rows()[1].groupID);
    page.state.setGroups({});
}

TEST(DuplicateViewsTest, aGroupThatKeepsNoMemberCountsNothing)
{
    // Every path that could mark a whole group: the tiles refuse the last
    // member, keep-only keeps one, and a group marked whole by any other way
    // (marks kept across a republish) counts no bytes and deletes nothing.
    Page page;
    page.publish();
    const QString groupB = page.id(3) + QLatin1Char('|') + page.id(4);
    page.model->toggle(page.id(3), groupB);
    EXPECT_FALSE(page.state.selection().contains(page.id(3))) << "a tile never marks the last member";
    page.model->keepOnly(page.id(4), groupB);
    EXPECT_EQ(page.state.selection() & (QSet<QString> { page.id(3), page.id(4) }), (QSet<QString> { page.id(3) }));

    QSet<QString> whole = page.state.selection();
    whole.insert(page.id(0));
    page.state.setSelection(whole); // group a fully marked
    EXPECT_EQ(page.model->deletionIDs(), QSet<QString> { page.id(3) });
    EXPECT_EQ(page.model->markedCount(), 1);
    EXPECT_EQ(page.model->markedBytes(), page.items[3].size);
    EXPECT_EQ(page.model->footerText(), localized(u"footer.selectedCount", 1));
}

TEST(DuplicateViewsTest, confirmingDeletesWhatTheDialogCountedAndNothingAfterAChange)
{
    using Sets = QList<QSet<QString>>;
    struct Case
    {
        const char *what;
        std::function<void(Page &)> meanwhile;
        std::function<Sets(Page &)> deleted;
    };
    const Case cases[] = {
        { "unchanged", [](Page &) {},
            [](Page &p) {
                return Sets { { p.id(1), p.id(2), p.id(4) } };
            } },
        { "a mark changed", [](Page &p) { p.model->toggle(p.id(2), duplicateGroupID(p.state.groups()[0])); },
            [](Page &) { return Sets {}; } },
        { "another connection", [](Page &p) { p.phone->second = QUuid::createUuid(); },
            [](Page &) { return Sets {}; } },
        { "no phone", [](Page &p) { p.phone.reset(); }, [](Page &) { return Sets {}; } },
        // The marks are alike, but one group is gone: its member is no
        // longer to be deleted.
        { "a republish dropped a group",
            [](Page &p) {
                auto groups = p.state.groups();
                groups.removeAt(1);
                p.state.setGroups(groups);
            },
            [](Page &p) {
                return Sets { { p.id(1), p.id(2) } };
            } },
    };
    for (const Case &c : cases) {
        Page page;
        page.publish();
        page.model->confirmDelete();
        ASSERT_TRUE(page.presenter.hasDialog()) << c.what;
        EXPECT_EQ(page.presenter.dialog()->title, localized(u"media.duplicates.deleteTitle", 3)) << c.what;
        EXPECT_EQ(page.presenter.dialog()->message, localized(u"media.duplicates.deleteMessage.iCloud")) << c.what;
        c.meanwhile(page);
        page.presenter.dialog()->onConfirm();
        EXPECT_EQ(page.deleted, c.deleted(page)) << c.what;
    }
}

TEST(DuplicateViewsTest, aFinishedScanWithoutGroupsOffersARescanAndMissesSayWhy)
{
    Page page;
    page.state.setHasScanned(true);
    ViewHarness harness;
    Shown shown = render(harness, page, QStringLiteral("duplicates-none.png"));
    ASSERT_NE(shown.view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(shownText(shown.view, "noneTitle"), localized(u"media.duplicates.noneTitle"));
    page.model->rescan();
    EXPECT_EQ(page.scansStarted, 1);

    page.state.setHasScanned(false);
    page.state.setMissed(4);
    EXPECT_EQ(page.model->screen(), DuplicatesPageModel::Screen::Missed);
    shown.frame = harness.render(shown.view, QSize(900, 640));
    keep(shown.frame, QStringLiteral("duplicates-missed.png"));
    EXPECT_EQ(shownText(shown.view, "noneTitle"), localized(u"media.duplicates.missedTitle", 4));
}

TEST(DuplicateViewsTest, theCompareViewShowsFactsAndFollowsTheMarks)
{
    Page page;
    page.publish();
    page.items[1].pixelWidth = 3024;
    page.items[1].pixelHeight = 4032;
    page.items[1].date.reset();
    QTemporaryDir dir;
    QList<DuplicateCompareResource> resources;
    for (int n : { 0, 1 }) {
        const QString path = dir.filePath(QStringLiteral("p%1.jpg").arg(n));
        QImage picture = VirtualPhone::duplicateScene(1, 800, 600);
        if (n == 1)
            picture = picture.transformed(QTransform().rotate(90));
        picture.save(path);
        resources.append({ page.id(n), QUrl::fromLocalFile(path) });
    }
    DuplicateCompareModel compare(
        page.state, [&page](const QString &id) { return std::optional<MediaItem>(page.find(id)); });
    Page::test(&compare);
    compare.setResources(resources);
    const auto own = DuplicateCompareModel::facts(page.items[0]);
    ASSERT_EQ(own.size(), 4);
    EXPECT_EQ(own[0].text, QStringLiteral("4032 \u00d7 3024"));
    EXPECT_EQ(own[1].text, QStringLiteral("JPG"));
    const QModelIndex first = compare.index(0);
    const QModelIndex second = compare.index(1);
    // Dimensions, size and date differ (the second has no date); the format is shared.
    EXPECT_EQ(compare.data(first, DuplicateCompareModel::BrightFactsRole).toInt(), 0b1101);
    EXPECT_EQ(compare.data(second, DuplicateCompareModel::BrightFactsRole).toInt(), 0b101);
    EXPECT_EQ(compare.data(first, DuplicateCompareModel::KeepTextRole).toString(),
        localized(u"media.duplicates.keepBecause", localized(u"media.duplicates.reason.sharpness")));
    EXPECT_EQ(compare.data(second, DuplicateCompareModel::KeepTextRole).toString(),
        localized(u"media.duplicates.willDelete"));
    EXPECT_EQ(DuplicateCompareModel::facts(MediaItem {}).size(), 1) << "no extension, no dimensions, no date";

    ViewHarness harness;
    QObject *view = harness.create(QStringLiteral("Qivo.Duplicates"), QStringLiteral("DuplicateCompareView"),
        { { QStringLiteral("model"), QVariant::fromValue(&compare) } });
    ASSERT_NE(view, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    qobject_cast<QQuickItem *>(view)->setWidth(900);
    harness.render(view, QSize(900, 560));
    const auto loaded = [view] {
        QList<QQuickItem *> photos;
        shownItems(qobject_cast<QQuickItem *>(view), QStringLiteral("comparePhoto"), photos);
        return photos.size() == 2 && std::all_of(photos.begin(), photos.end(), [](QQuickItem *p) {
            return p->property("status").toInt() == 1;
        });
    };
    EXPECT_TRUE(QTest::qWaitFor(loaded, 30000));
    keep(harness.render(view, QSize(900, 560)), QStringLiteral("duplicates-compare.png"));
    // Marking the keeper while the view is open turns its line.
    QSet<QString> marked = page.state.selection();
    marked.insert(page.id(0));
    page.state.setSelection(marked);
    EXPECT_EQ(
        compare.data(first, DuplicateCompareModel::KeepTextRole).toString(), localized(u"media.duplicates.willDelete"));
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();
}
