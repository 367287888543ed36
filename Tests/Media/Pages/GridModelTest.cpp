// SPDX-License-Identifier: GPL-3.0-or-later
#include "FakeMediaModel.h"

#include "Media/Pages/MediaActionBarModel.h"
#include "Media/Pages/MediaGridModel.h"
#include "Media/Pages/MediaPageRules.h"
#include "Media/Pages/MediaSymbolProvider.h"
#include "Media/Pages/MediaThumbnailProvider.h"
#include "Media/Pages/MediaViewerItem.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"

#include <QAbstractItemModelTester>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStyleHints>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

using namespace Qivo;

namespace {

MediaItem photo(int i, int w = 4000, int h = 3000)
{
    MediaItem item;
    item.id = QStringLiteral("/DCIM/100APPLE/IMG_%1.HEIC").arg(i, 4, 10, QLatin1Char('0'));
    item.name = item.id.section(u'/', -1);
    item.size = 1000 + i;
    item.type = MediaItem::MediaType::Photo;
    item.pixelWidth = w;
    item.pixelHeight = h;
    return item;
}

QList<MediaItem> photos(int n)
{
    QList<MediaItem> items;
    for (int i = 0; i < n; ++i)
        items.append(photo(i, i % 3 ? 4000 : 3000, i % 3 ? 3000 : 4000));
    return items;
}

// Every change the view hears, as a log.
struct Changes
{
    explicit Changes(MediaGridModel &model)
        : reset(&model, &QAbstractItemModel::modelReset)
        , inserted(&model, &QAbstractItemModel::rowsInserted)
        , removed(&model, &QAbstractItemModel::rowsRemoved)
        , changed(&model, &QAbstractItemModel::dataChanged)
    {
    }
    QSignalSpy reset, inserted, removed, changed;
    void clear()
    {
        reset.clear();
        inserted.clear();
        removed.clear();
        changed.clear();
    }
};

// A grid over a catalogue that holds the same items, as the page wires it.
struct CatalogGrid
{
    explicit CatalogGrid(int n)
        : items(photos(n))
    {
        scanner.setItems(items);
        model.setCatalog(&scanner);
        model.setWidth(1224);
        model.setItems(items);
    }
    const QList<MediaItem> items;
    FakeScanner scanner;
    MediaGridModel model;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
};

} // namespace

TEST(MediaGridModel, LaysOutOnlyForWidthAndListChanges)
{
    MediaGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    Changes changes(model);
    model.setWidth(1224);
    model.setItems(photos(40));
    ASSERT_GT(model.rowCount(), 3);
    const int layouts = model.layoutCount();

    // Selection, the item being prepared and the status inputs lay nothing out.
    model.setSelectedIDs({ photo(0).id });
    model.setPreviewingItemID(photo(1).id);
    model.setSearchText(QStringLiteral("x"));
    model.setScope({ QStringLiteral("a") });
    EXPECT_EQ(model.layoutCount(), layouts);
    model.setWidth(1224);
    EXPECT_EQ(model.layoutCount(), layouts);
    model.setWidth(800);
    EXPECT_EQ(model.layoutCount(), layouts + 1);
    EXPECT_EQ(changes.reset.count(), 0);
}

TEST(MediaGridModel, SelectionChangesOnlyTheRowsItTouches)
{
    MediaGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setWidth(1224);
    model.setItems(photos(40));
    Changes changes(model);
    const QString last = photo(39).id;
    model.setSelectedIDs({ last });
    ASSERT_EQ(changes.changed.count(), 1);
    const int lastRow = model.rowCount() - 1;
    EXPECT_EQ(changes.changed[0][0].toModelIndex().row(), lastRow);
    const QList<MediaGridCell> cells = model.cells(lastRow);
    EXPECT_TRUE(cells.last().isSelected);
    EXPECT_FALSE(cells.first().isSelected);
    EXPECT_EQ(changes.inserted.count() + changes.removed.count() + changes.reset.count(), 0);

    changes.clear();
    model.setPreviewingItemID(photo(0).id);
    ASSERT_EQ(changes.changed.count(), 1);
    EXPECT_EQ(changes.changed[0][0].toModelIndex().row(), 0);
    EXPECT_TRUE(model.cells(0).first().isPreparingPreview);
}

TEST(MediaGridModel, AnIdAskedForFindsItsOwnCellWhateverTheIdsLookLike)
{
    // Ids are found by halving over the list's positions in id order: over
    // lists of ids in any order, sharing long prefixes, beyond Latin-1 or
    // empty, and ids asked that are absent (a prefix of one listed, one with
    // more after it, one outside every listed), a selection marks exactly
    // the cells of the listed ids it names and changes only their rows.
    const QStringList parts { QStringLiteral("/DCIM/100APPLE/IMG_"), QStringLiteral("a"), QStringLiteral("A"),
        QStringLiteral("\u00e9"), QStringLiteral("\u65e5"), QStringLiteral("\U0001F600"), QStringLiteral("0"),
        QStringLiteral("/"), QStringLiteral(".HEIC") };
    for (quint32 seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto below = [&](int n) { return int(random() % quint32(n)); };
        const auto anyID = [&] {
            QString id;
            for (int k = below(6); k > 0; --k)
                id += parts[below(int(parts.size()))];
            return id;
        };
        QList<MediaItem> items;
        QSet<QString> listed;
        for (int i = 0, n = 1 + below(300); i < n; ++i) {
            MediaItem item = photo(i, 500 + below(4000), 500 + below(4000));
            item.id = anyID();
            if (listed.contains(item.id))
                continue;
            listed.insert(item.id);
            items.append(item);
        }
        MediaGridModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setWidth(600 + below(1400));
        model.setItems(items);
        for (int round = 0; round < 6; ++round) {
            QStringList asked;
            for (int k = below(8); k > 0; --k) {
                const QString &some = items[below(int(items.size()))].id;
                switch (below(4)) {
                case 0:
                    asked.append(some);
                    break;
                case 1:
                    asked.append(some.left(below(int(some.size()) + 1)));
                    break;
                case 2:
                    asked.append(some + parts[below(int(parts.size()))]);
                    break;
                default:
                    asked.append(anyID());
                }
            }
            asked.removeDuplicates();
            QSet<int> expectedRows;
            const QSet<QString> before(model.selectedIDs().cbegin(), model.selectedIDs().cend());
            const QSet<QString> after(asked.cbegin(), asked.cend());
            for (int r = 0; r < model.rowCount(); ++r)
                for (int p = model.rows()[r].lower; p < model.rows()[r].upper; ++p)
                    if (before.contains(items[p].id) != after.contains(items[p].id))
                        expectedRows.insert(r);
            Changes changes(model);
            model.setSelectedIDs(asked);
            QSet<int> changedRows;
            for (const QList<QVariant> &change : std::as_const(changes.changed))
                changedRows.insert(change[0].toModelIndex().row());
            EXPECT_EQ(changedRows, expectedRows) << "round " << round;
            for (int r = 0; r < model.rowCount(); ++r)
                for (const MediaGridCell &cell : model.cells(r))
                    ASSERT_EQ(cell.isSelected, after.contains(items[cell.index].id)) << "round " << round;
        }
    }
}

TEST(MediaGridModel, ListChangesAreDiffedNeverReset)
{
    MediaGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setWidth(1224);
    QList<MediaItem> items = photos(40);
    model.setItems(items);
    const int rows = model.rowCount();
    Changes changes(model);

    // More items at the end: rows are added after the ones that stay.
    items.append(photos(80).mid(40));
    model.setItems(items);
    EXPECT_GT(model.rowCount(), rows);
    EXPECT_GE(changes.inserted.count(), 1);
    EXPECT_LE(changes.changed.count(), 1); // at most the old last row, which now fills its width

    // A thumbnail arriving for one item changes its row alone.
    changes.clear();
    items[5].thumbnailData = QByteArray("jpeg");
    model.setItems(items);
    EXPECT_EQ(changes.changed.count(), 1);
    EXPECT_EQ(changes.inserted.count() + changes.removed.count(), 0);

    // Filtering down to nothing removes every row.
    changes.clear();
    model.setItems({});
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(changes.reset.count(), 0);
}

TEST(MediaGridModel, AThumbnailArrivingChangesItsOwnCellAndNothingElse)
{
    CatalogGrid grid(400);
    FakeScanner &scanner = grid.scanner;
    MediaGridModel &model = grid.model;
    const QList<MediaItem> &items = grid.items;
    const int layouts = model.layoutCount();
    const QList<MediaRowLayout::Row> rows = model.rows();
    Changes changes(model);
    QSignalSpy listChanged(&model, &MediaGridModel::itemsChanged);
    const auto rowOf = [&](int position) {
        for (int r = 0; r < rows.size(); ++r)
            if (position >= rows[r].lower && position < rows[r].upper)
                return r;
        return -1;
    };

    for (const int position : { 0, 211, 399 }) {
        SCOPED_TRACE(position);
        const MediaItem &item = items[position];
        const int row = rowOf(position);
        const QByteArray bytes = "jpeg" + QByteArray::number(position);
        changes.clear();
        scanner.setThumbnail(item.id, bytes);
        ASSERT_EQ(changes.changed.count(), 1);
        EXPECT_EQ(changes.changed[0][0].toModelIndex().row(), row);
        EXPECT_EQ(changes.changed[0][1].toModelIndex().row(), row);
        EXPECT_EQ(changes.changed[0][2].value<QList<int>>(), QList<int> { MediaGridModel::CellsRole });
        EXPECT_EQ(changes.inserted.count() + changes.removed.count() + changes.reset.count(), 0);
        const MediaGridCell cell = model.cells(row)[position - rows[row].lower];
        EXPECT_EQ(cell.itemID, item.id);
        EXPECT_EQ(cell.thumbnailSource, MediaThumbnailProvider::source(thumbnailCacheKey(item)));
        EXPECT_EQ(MediaThumbnailBytes::shared().bytes(thumbnailCacheKey(item)), bytes);

        // Let go (the item left the screen): the cell shows its placeholder.
        changes.clear();
        scanner.setThumbnail(item.id, std::nullopt);
        ASSERT_EQ(changes.changed.count(), 1);
        EXPECT_EQ(changes.changed[0][0].toModelIndex().row(), row);
        EXPECT_TRUE(model.cells(row)[position - rows[row].lower].thumbnailSource.isEmpty());
        EXPECT_EQ(MediaThumbnailBytes::shared().bytes(thumbnailCacheKey(item)), std::nullopt);
    }
    EXPECT_EQ(model.layoutCount(), layouts);
    EXPECT_EQ(model.rows(), rows);
    EXPECT_EQ(listChanged.count(), 0);

    // An item the filters hide changes nothing here.
    changes.clear();
    QList<MediaItem> withHidden = items;
    withHidden.append(photo(9999));
    scanner.setItems(withHidden);
    scanner.setThumbnail(photo(9999).id, QByteArray("x"));
    EXPECT_EQ(changes.changed.count(), 0);
}

TEST(MediaGridModel, AThumbnailOfAnotherShapeMovesOnlyTheRowsFromItsOwn)
{
    CatalogGrid grid(120);
    FakeScanner &scanner = grid.scanner;
    MediaGridModel &model = grid.model;
    const QList<MediaItem> &items = grid.items;
    const int layouts = model.layoutCount();
    Changes changes(model);

    // Listed as landscape, the picture is a portrait one.
    const int position = 61;
    scanner.setThumbnail(items[position].id, QByteArray("jpeg"), 480, 640);
    EXPECT_EQ(model.layoutCount(), layouts + 1);
    EXPECT_EQ(changes.reset.count(), 0);
    int firstChanged = model.rowCount();
    for (const QList<QVariant> &change : std::as_const(changes.changed))
        firstChanged = std::min(firstChanged, change[0].toModelIndex().row());
    ASSERT_LT(firstChanged, model.rowCount());
    EXPECT_LE(model.rows()[firstChanged].lower, position);
    EXPECT_GT(model.rows()[firstChanged].upper, position);

    // The same rows as a grid that was handed the new list whole.
    QList<MediaItem> fresh = items;
    fresh[position].thumbnailData = QByteArray("jpeg");
    fresh[position].pixelWidth = 480;
    fresh[position].pixelHeight = 640;
    MediaGridModel whole;
    whole.setWidth(1224);
    whole.setItems(fresh);
    EXPECT_EQ(model.rows(), whole.rows());
    for (int r = 0; r < whole.rowCount(); ++r)
        EXPECT_EQ(model.cells(r), whole.cells(r)) << "row " << r;
}

TEST(MediaGridModel, RowsLaidOutAgainFromAShapeChangeMatchAWholeLayout)
{
    // Only the rows a changed shape moves are laid out again: over libraries
    // of any length and shapes changing anywhere, one at a time or several
    // at once, the rows are those of a grid handed the whole list anew.
    for (quint32 seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto below = [&](int n) { return int(random() % quint32(n)); };
        QList<MediaItem> items;
        const int n = 1 + below(700);
        for (int i = 0; i < n; ++i)
            items.append(photo(i, 500 + below(4000), 500 + below(4000)));
        FakeScanner scanner;
        scanner.setItems(items);
        MediaGridModel model;
        QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
        model.setCatalog(&scanner);
        model.setWidth(600 + below(1400));
        model.setItems(items);
        for (int change = 0; change < 12; ++change) {
            QStringList ids;
            for (int k = 1 + below(3); k > 0; --k) {
                const int position = below(n);
                items[position].thumbnailData = QByteArray("jpeg");
                items[position].pixelWidth = 100 + below(900);
                items[position].pixelHeight = 100 + below(900);
                ids.append(items[position].id);
            }
            scanner.setItems(items);
            Q_EMIT scanner.thumbnailsChanged(ids);
            MediaGridModel whole;
            whole.setWidth(model.width());
            whole.setItems(items);
            ASSERT_EQ(model.rows(), whole.rows()) << "change " << change;
        }
    }
}

namespace {

// A catalogue that keeps its thumbnails beside the list it hands out, as
// the scanner does: its lookups give them, its list never does.
class ThumbnailsBesideScanner : public FakeScanner
{
public:
    QHash<QString, MediaItem> shown;
    std::optional<MediaItem> itemWithID(const QString &id) const override
    {
        if (const auto it = shown.constFind(id); it != shown.cend())
            return *it;
        return FakeScanner::itemWithID(id);
    }
    QStringList thumbnailIDs() const override { return shown.keys(); }
};

// The cells by item id, across every row.
QHash<QString, MediaGridCell> cellsByID(const MediaGridModel &model)
{
    QHash<QString, MediaGridCell> cells;
    for (int row = 0; row < model.rowCount(); ++row)
        for (const MediaGridCell &cell : model.cells(row))
            cells.insert(cell.itemID, cell);
    return cells;
}

} // namespace

// Lists picked by position out of a catalogue whose thumbnails (some of
// another shape than listed) landed before the list came, in either order
// of wiring: laid out and drawn as a list holding those thumbnails itself.
TEST(MediaGridModel, AListHandedOverShowsTheThumbnailsKeptBesideItsCatalogue)
{
    for (quint32 seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto below = [&](int n) { return int(random() % quint32(n)); };
        const QList<MediaItem> items = photos(20 + below(200));
        ThumbnailsBesideScanner scanner;
        scanner.setItems(items);
        for (int k = below(12); k > 0; --k) {
            MediaItem item = items[below(int(items.size()))];
            item.thumbnailData = QByteArray("jpeg") + item.id.toUtf8();
            if (below(2)) {
                item.pixelWidth = 100 + below(900);
                item.pixelHeight = 100 + below(900);
            }
            scanner.shown.insert(item.id, item);
        }
        QList<int> positions;
        for (int i = 0; i < items.size(); ++i)
            if (below(4))
                positions.append(i);
        std::shuffle(positions.begin(), positions.end(), random);
        const MediaItemView picked(items, positions);
        QList<MediaItem> whole;
        for (const MediaItem &item : picked)
            whole.append(scanner.itemWithID(item.id).value());

        MediaGridModel reference;
        reference.setWidth(1224);
        reference.setItems(whole);
        for (const bool catalogFirst : { true, false }) {
            SCOPED_TRACE(catalogFirst);
            MediaGridModel model;
            QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
            model.setWidth(1224);
            if (catalogFirst)
                model.setCatalog(&scanner);
            model.setItems(picked);
            if (!catalogFirst)
                model.setCatalog(&scanner);
            ASSERT_EQ(model.rows(), reference.rows());
            const QHash<QString, MediaGridCell> cells = cellsByID(model);
            const QHash<QString, MediaGridCell> expected = cellsByID(reference);
            ASSERT_EQ(cells.size(), expected.size());
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                EXPECT_EQ(cells.value(it.key()).thumbnailSource, it->thumbnailSource) << it.key().toStdString();
        }
    }
}

TEST(MediaGridModel, CellsCarryTheRowsFramesAndTexts)
{
    MediaGridModel model;
    model.setWidth(1024); // rows of 1000
    QList<MediaItem> items;
    for (int i = 0; i < 10; ++i)
        items.append(photo(i, 0, 0)); // squares
    items[9].type = MediaItem::MediaType::Other;
    items[9].name = QStringLiteral("notes.txt");
    items[9].thumbnailData = QByteArray("x");
    model.setItems(items);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_DOUBLE_EQ(model.data(model.index(0), MediaGridModel::RowHeightRole).toDouble(), 244);
    const QList<MediaGridCell> last = model.cells(2);
    ASSERT_EQ(last.size(), 2);
    EXPECT_DOUBLE_EQ(last[1].width, 220);
    EXPECT_EQ(last[1].index, 9);
    EXPECT_TRUE(last[1].isOther());
    EXPECT_EQ(last[1].extensionText, u"TXT");
    EXPECT_EQ(last[1].symbol, u"qivo.file");
    EXPECT_EQ(last[1].thumbnailSource, MediaThumbnailProvider::source(thumbnailCacheKey(items[9])));
    EXPECT_TRUE(last[0].thumbnailSource.isEmpty());
    // The provider finds the bytes of shown items only.
    EXPECT_EQ(MediaThumbnailBytes::shared().bytes(thumbnailCacheKey(items[9])), QByteArray("x"));
    model.setItems({});
    EXPECT_EQ(MediaThumbnailBytes::shared().bytes(thumbnailCacheKey(items[9])), std::nullopt);

    // No usable width: no rows, only the status.
    model.setItems(items);
    model.setWidth(-5);
    EXPECT_EQ(model.rowCount(), 0);
}

// A video's cell carries the length the library gives it, once the library
// has it: only the row that holds the video changes, and a length the
// library no longer gives leaves the cell; photos never carry one.
TEST(MediaGridModel, AVideosCellCarriesTheLibrarysLengthAndOnlyItsRowChanges)
{
    QList<MediaItem> items = photos(30);
    items[17].type = MediaItem::MediaType::Video;
    items[17].name = QStringLiteral("IMG_0017.MOV");
    FakeLibrary library;
    MediaGridModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setWidth(1224);
    model.setItems(items);
    model.setLibrary(&library);
    const auto cellOf = [&](int position) {
        for (int row = 0; row < model.rowCount(); ++row)
            for (const MediaGridCell &cell : model.cells(row))
                if (cell.index == position)
                    return std::pair { row, cell };
        return std::pair { -1, MediaGridCell() };
    };
    const int row = cellOf(17).first;
    ASSERT_GE(row, 0);
    EXPECT_TRUE(cellOf(17).second.durationText.isEmpty());

    Changes changes(model);
    library.values.videoDurations = { { items[17].id, 83.5 }, { items[3].id, 9 }, { QStringLiteral("/gone.MOV"), 4 } };
    Q_EMIT library.videoDurationsChanged();
    EXPECT_EQ(cellOf(17).second.durationText, u"1:24");
    EXPECT_TRUE(cellOf(3).second.durationText.isEmpty()) << "a photo shows no length";
    ASSERT_EQ(changes.changed.count(), 1);
    EXPECT_EQ(changes.changed.first().at(0).value<QModelIndex>().row(), row);

    changes.clear();
    Q_EMIT library.videoDurationsChanged();
    EXPECT_EQ(changes.changed.count(), 0) << "the same lengths change nothing";

    library.values.videoDurations.clear();
    Q_EMIT library.videoDurationsChanged();
    EXPECT_TRUE(cellOf(17).second.durationText.isEmpty());
    ASSERT_EQ(changes.changed.count(), 1);
    EXPECT_EQ(changes.changed.first().at(0).value<QModelIndex>().row(), row);
    EXPECT_EQ(changes.reset.count() + changes.inserted.count() + changes.removed.count(), 0);
}

TEST(MediaGridModel, PrefetchAroundARow)
{
    MediaGridModel model;
    model.setWidth(1224);
    model.setItems(photos(100));
    auto ids = [](int from, int to) {
        QStringList out;
        for (int i = from; i < to; ++i)
            out.append(photo(i).id);
        return out;
    };
    EXPECT_EQ(model.prefetchIDs(0, 4), ids(4, 40)); // the first row: nothing before it
    EXPECT_EQ(model.prefetchIDs(96, 100), ids(78, 96)); // the last row: nothing after it
    EXPECT_EQ(model.prefetchIDs(50, 54), ids(54, 90) + ids(32, 50));
}

TEST(MediaGridModel, AWheelTurnMovesByItsOwnDistanceWithinTheContent)
{
    const MediaGridModel model;
    const double notch = QGuiApplication::styleHints()->wheelScrollLines() * MediaGridModel::wheelLinePixels;
    struct Case
    {
        const char *name;
        double contentY;
        QPointF angle;
        QPointF pixels;
        double expected;
    };
    const Case cases[] = {
        { "a notch down", 500, { 0, -120 }, {}, 500 + notch },
        { "a notch up", 500, { 0, 120 }, {}, 500 - notch },
        { "half a notch of a fine wheel", 500, { 0, -60 }, {}, 500 + notch / 2 },
        { "a touchpad's own pixels win", 500, { 0, -120 }, { 0, -7 }, 507 },
        { "stops at the top", -4 + notch / 2, { 0, 120 }, {}, -4 },
        { "stops at the end", 9000 - notch / 2, { 0, -120 }, {}, 9000 },
        { "a sideways turn stays", 500, { -120, 0 }, {}, 500 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(model.wheelTarget(c.contentY, -4, 9000, c.angle, c.pixels), c.expected);
    }
    EXPECT_DOUBLE_EQ(model.wheelTarget(0, -4, -100, { 0, -120 }, {}), -4) << "content shorter than the view";
}

TEST(MediaGridModel, StatusAndRequests)
{
    MediaGridModel model;
    QSignalSpy top(&model, &MediaGridModel::scrollToTopRequested);
    QSignalSpy refresh(&model, &MediaGridModel::exportedIDsRefreshRequested);
    model.setShowsUnexported(true);
    EXPECT_TRUE(model.showsStatus());
    EXPECT_TRUE(model.statusSpinner());
    model.setExportedIDsKnown(true);
    EXPECT_FALSE(model.statusSpinner());
    model.setItems(photos(3));
    EXPECT_FALSE(model.showsStatus());

    model.setScope({ QString(), QString(), QStringLiteral("true"), QStringLiteral("0"), QString() });
    model.setScope({ QString(), QString(), QStringLiteral("true"), QStringLiteral("2"), QString() });
    EXPECT_EQ(top.count(), 2);
    model.setRefreshKey({ QStringLiteral("true"), QStringLiteral("false") });
    model.setRefreshKey({ QStringLiteral("true"), QStringLiteral("false") });
    EXPECT_EQ(refresh.count(), 1);
}

TEST(MediaSymbolProvider, DrawsAnOwnSymbolInItsColourAtTheSizeAsked)
{
    MediaSymbolProvider provider;
    struct Case
    {
        const char *id;
        QSize asked;
        bool drawn;
    };
    const Case cases[] = {
        { "qivo.photo/8a8a8e/24", { 32, 32 }, true }, // outline and filled part
        { "qivo.file/998a8a8e/24", { 65, 65 }, true }, // outline only, at two pixels a point, translucent
        { "qivo.video/8a8a8e/24", { 0, 0 }, true }, // nothing asked: the symbol's own edge
        { "qivo.nothing/8a8a8e/24", { 32, 32 }, false }, // no such symbol
        { "circle.fill/8a8a8e/24", { 32, 32 }, false }, // a platform symbol is a glyph, not a path
        { "qivo.photo/not-a-colour/24", { 32, 32 }, false },
        { "qivo.photo/8a8a8e", { 32, 32 }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        QSize size;
        const QImage image = provider.requestImage(QString::fromLatin1(c.id), &size, c.asked);
        EXPECT_EQ(image.size(), size);
        if (!c.drawn) {
            EXPECT_TRUE(image.isNull());
            continue;
        }
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), c.asked.width() > 0 ? c.asked.width() : 32);
        const QColor colour(QLatin1Char('#') + QString::fromLatin1(c.id).section(u'/', 1, 1));
        // Drawn inside its square: the corners stay clear, the strokes are
        // the colour (at most its opacity), and some of them are solid.
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
        EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1).alpha(), 0);
        int solid = 0;
        int most = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                most = std::max(most, pixel.alpha());
                if (pixel.alpha() >= colour.alpha() - 2) {
                    ++solid;
                    EXPECT_NEAR(pixel.red(), colour.red(), 3);
                    EXPECT_NEAR(pixel.blue(), colour.blue(), 3);
                }
            }
        }
        EXPECT_GT(solid, image.width()) << "no stroke drawn";
        EXPECT_LE(most, colour.alpha() + 1);
    }
}

// The filters make their list anew at each new catalogue revision, often
// with the same items: a holder that kept its own equal list kept a second
// copy of the whole filtered list alive beside the one the others hold.
TEST(MediaGridModel, EveryHolderOfTheFilteredListTakesAnEqualOneMadeAnew)
{
    struct Case
    {
        const char *name;
        std::function<void(const QList<MediaItem> &)> set;
        std::function<const MediaItemView &()> held;
        QObject *notifier;
        const char *signal;
    };
    MediaGridModel grid;
    grid.setWidth(1224);
    MediaActionBarModel bar;
    MediaViewerItem viewer;
    const QList<Case> cases {
        { "grid", [&](const QList<MediaItem> &l) { grid.setItems(l); }, [&]() -> const auto & { return grid.items();
}
, &grid, SIGNAL(itemsChanged())
}
,
    { "action bar",
        [&](const QList<MediaItem> &l) { bar.setFilteredItems(l); }, [&]() -> const auto & { return bar.filteredItems();
}
, &bar, SIGNAL(changed())
}
,
    { "viewer", [&](const QList<MediaItem> &l) { viewer.setFilteredItems(l); },
        [&]() -> const auto & { return viewer.filteredItems();
}
, &viewer, SIGNAL(changed())
}
,
}
;
for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.set(photos(50));
    const QList<MediaItem> again = photos(50);
    QSignalSpy changes(c.notifier, c.signal);
    c.set(again);
    EXPECT_EQ(c.held().source().constData(), again.constData()) << "the old list stays alive";
    EXPECT_EQ(changes.count(), 0) << "an equal list changes nothing shown";
    c.set(photos(49));
    EXPECT_EQ(changes.count(), 1);
}
}

namespace {

// Keeps thumbnails by id as the scanner's catalogue does: a thumbnail let go
// leaves only a size of another shape than the listing's behind.
class LettingGoScanner : public ThumbnailsBesideScanner
{
public:
    void land(const MediaItem &listed, const QByteArray &bytes, QSize size)
    {
        MediaItem item = listed;
        item.thumbnailData = bytes;
        shown.insert(item.id, item);
        shownSizes.insert(item.id, size);
        Q_EMIT thumbnailsChanged({ item.id });
    }
    void letGo(const MediaItem &listed)
    {
        shown.remove(listed.id);
        const QSize size = shownSizes.value(listed.id);
        if (MediaPages::aspectRatio(size.width(), size.height())
            == MediaPages::aspectRatio(listed.pixelWidth, listed.pixelHeight))
            shownSizes.remove(listed.id);
        Q_EMIT thumbnailsChanged({ listed.id });
    }
};

} // namespace

// A scroll over the whole library, a screen of thumbnails landing and let go
// at a time, some pictures of another shape than listed: the grid holds the
// thumbnails of the screen alone, and the sizes of another shape (which keep
// the rows as they were laid out), whatever the library's length.
TEST(MediaGridModel, AScrollLeavesTheThumbnailsOfTheScreenAndTheShapesThatDiffer)
{
    const QList<QSize> listedSizes { { 4000, 3000 }, { 3000, 4000 }, { 0, 0 }, { 1920, 1080 } };
    for (quint32 seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto below = [&](int n) { return int(random() % quint32(n)); };
        const int n = 600 + below(1800);
        QList<MediaItem> items;
        for (int i = 0; i < n; ++i) {
            const QSize size = listedSizes[below(int(listedSizes.size()))];
            items.append(photo(i, size.width(), size.height()));
        }
        LettingGoScanner scanner;
        scanner.setItems(items);
        MediaGridModel model;
        model.setCatalog(&scanner);
        model.setWidth(600 + below(1400));
        model.setItems(items);

        const int screen = 20 + below(40);
        qsizetype otherShapes = 0;
        qsizetype mostThumbnails = 0;
        for (int top = 0; top < n + screen; top += 1 + below(screen)) {
            for (int i = std::max(0, top - 2 * screen); i < std::min(n, top); ++i) {
                if (!scanner.shown.contains(items[i].id))
                    continue;
                scanner.letGo(items[i]);
            }
            for (int i = top; i < std::min(n, top + screen); ++i) {
                if (scanner.shown.contains(items[i].id))
                    continue;
                // Scaled as listed, turned, or sized where the listing had none.
                const MediaItem &listed = items[i];
                const QSize size = listed.pixelWidth == 0 || below(3) == 0
                    ? QSize(480, 640)
                    : QSize(640, 640 * listed.pixelHeight / listed.pixelWidth);
                if (!scanner.shownSizes.contains(listed.id)
                    && MediaPages::aspectRatio(size.width(), size.height())
                        != MediaPages::aspectRatio(listed.pixelWidth, listed.pixelHeight))
                    ++otherShapes;
                scanner.land(listed, "jpeg" + QByteArray::number(i), size);
            }
            mostThumbnails = std::max(mostThumbnails, model.arrivedThumbnailCount());
            ASSERT_LE(model.arrivedThumbnailCount(), screen) << "top " << top;
        }
        EXPECT_GT(mostThumbnails, 0);
        EXPECT_EQ(model.arrivedThumbnailCount(), 0) << "every thumbnail was let go";
        EXPECT_EQ(model.shownSizeCount(), otherShapes) << "a size of the listing's shape is the listing's again";

        // The rows stand as a grid handed the list with every size shown.
        QList<MediaItem> whole = items;
        for (MediaItem &item : whole)
            if (const std::optional<QSize> size = scanner.shownSizeOf(item.id)) {
                item.pixelWidth = size->width();
                item.pixelHeight = size->height();
            }
        MediaGridModel reference;
        reference.setWidth(model.width());
        reference.setItems(whole);
        EXPECT_EQ(model.rows(), reference.rows());
    }
}
