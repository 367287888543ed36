// SPDX-License-Identifier: GPL-3.0-or-later
// The duplicates page and the compare view as the media page hosts them in
// its slots, over a media model whose scanner holds the duplicate roll's
// thumbnails; the media page itself reads a plain stand-in.
#include "../Media/Pages/FakeMediaModel.h"

#include "DesignSystem/MenuCard.h"
#include "Duplicates/DuplicatesPageModel.h"
#include "Media/Library/MediaScanner.h"
#include "Media/Model/MediaDuplicateScan.h"
#include "Media/Model/MediaPreviews.h"
#include "Media/Model/MediaViewModel.h"
#include "Platform/Text/Localizer.h"
#include "Platform/Time/ManualClock.h"
#include "ViewHarness.h"
#include "VirtualPhone/DuplicateRoll.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::ViewHarness;

namespace {

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    // An unset variable reads as an empty string, so an ordinary run writes no picture.
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// Every visible item at or under `item`, along the visual tree (a
// delegate's object parent is not its view).
QList<QQuickItem *> treeItems(QQuickItem *item, bool visibleOnly)
{
    QList<QQuickItem *> found;
    // A null item gives an empty list, so callers may pass a failed qobject_cast straight in. A
    // hidden item ends its branch without a look at its children, which loses nothing: in Qt Quick
    // a child of a hidden item reports itself as not visible too.
    if (!item || (visibleOnly && !item->isVisible()))
        return found;
    found.append(item);
    for (QQuickItem *child : item->childItems())
        found.append(treeItems(child, visibleOnly));
    return found;
}

QList<QQuickItem *> visibleItems(QQuickItem *item)
{
    return treeItems(item, true);
}

// Finds by objectName among the visible items only, in tree order with a parent before its
// children. A root that is no QQuickItem gives an empty list, so the tests check the size or
// emptiness before they call first().
QList<QQuickItem *> shownItems(QObject *root, const char *name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *item : visibleItems(qobject_cast<QQuickItem *>(root)))
        if (item->objectName() == QLatin1String(name))
            found.append(item);
    return found;
}

const char *const pageSource = R"(
import QtQuick
import Qivo.Media.Pages
import Qivo.App

MediaView {
    id: page
    property QtObject realMedia
    property QtObject presenterObject
    duplicatesView: Component {
        DuplicatesPageSlot {
            media: page.realMedia
            udid: page.udid
            connectionID: page.connectionID
        }
    }
    compareView: Component {
        DuplicateCompareSlot {
            media: page.realMedia
        }
    }
}
)";

// A scanner that lists twelve of the roll's pictures with their thumbnails,
// in three duplicate groups of four.
struct Page
{
    Page()
    {
        VirtualPhone::DuplicateRollOptions options;
        options.count = 12;
        const auto roll = VirtualPhone::makeDuplicateRoll(options);
        QList<MediaItem> items;
        for (int i = 0; i < roll.size(); ++i) {
            MediaItem item;
            // The number is padded to four digits: i = 0 gives /DCIM/100APPLE/IMG_0001.JPG. The
            // folder part with its slashes is 15 characters long, so mid(15) below leaves
            // IMG_0001.JPG as the name.
            item.id = QStringLiteral("/DCIM/100APPLE/IMG_%1.JPG").arg(i + 1, 4, 10, QLatin1Char('0'));
            item.name = item.id.mid(15);
            item.size = roll[i].bytes.size();
            item.date = roll[i].date;
            item.type = MediaItem::MediaType::Photo;
            item.pixelWidth = 640;
            item.pixelHeight = 480;
            items.append(item);
        }
        MediaViewModel::Environment env;
        // The photo library read answers at once with a failed connection, so the model never
        // waits for a phone here.
        env.loadPhotoLibrary = [](const QString &) {
            return QtFuture::makeReadyFuture(PhotoLibraryResult(PhotoLibraryReadError::ConnectFailed));
        };
        // The copies for viewing are the test's.
        env.preparePreview = [this](const MediaItem &item) {
            // `prepare` is looked up at each call, not when the page is built, so a test can set
            // it after the constructor has run. While it is unset the answer is a finished future
            // that holds no resource.
            return prepare ? prepare(item) : QtFuture::makeReadyFuture(std::optional<MediaPreviewResource>());
        };
        media = std::make_unique<MediaViewModel>(new MediaScanner(clock), std::move(env));
        // The items go in and are indexed before the thumbnails below, which name their picture by
        // id alone.
        media->scanner()->setItems(items);
        media->scanner()->catalog().reindex();
        // As the phone's thumbnails arrive.
        for (int i = 0; i < roll.size(); ++i)
            media->scanner()->thumbnails().apply(roll[i].bytes, items[i].id);
        // Group g takes the items from g * 4 on: group 1 holds items 4 to 7, that is IMG_0005 to
        // IMG_0008. The three groups use up all twelve items, so the count set above and these two
        // loops must change together.
        for (int g = 0; g < 3; ++g) {
            QStringList ids;
            for (int i = 0; i < 4; ++i)
                ids.append(items[g * 4 + i].id);
            groups.append({ DuplicateGroup::Kind::Similar, ids, DuplicateKeepReason::Sharpness });
        }
        // The outcome of a scan is written straight into the model, since no scan runs in these
        // tests.
        media->duplicates()->setGroups(groups);
        media->duplicates()->setHasScanned(true);
        QSet<QString> marked;
        // mid(1) skips the first id of each group, so one picture per group stays unmarked and the
        // other three are marked, nine in all.
        for (const DuplicateGroup &group : std::as_const(groups))
            for (const QString &id : group.itemIDs.mid(1))
                marked.insert(id);
        media->duplicateScan().replaceSelection(marked);

        fake.setItems(items);
        fake.filters.values.mode = MediaBrowse::Mode::Duplicates;
        fake.duplicateState.setGroups(groups);
        // These objects are members or sit in a unique_ptr. Explicit C++ ownership keeps the QML
        // engine's garbage collector from deleting them a second time.
        for (QObject *object : std::initializer_list<QObject *> { &fake, &strings, &fake.scanner, media.get() })
            QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        component = std::make_unique<QQmlComponent>(&harness.engine());
        component->setData(pageSource, QUrl(QStringLiteral("qrc:/test/DuplicateSlotsPage.qml")));
        // Initial properties are set before the object's creation completes, so the page's
        // bindings find both models and the strings on their first run.
        view.reset(component->createWithInitialProperties(
            { { QStringLiteral("media"), QVariant::fromValue(static_cast<QObject *>(&fake)) },
                { QStringLiteral("realMedia"), QVariant::fromValue(static_cast<QObject *>(media.get())) },
                { QStringLiteral("strings"), QVariant::fromValue(&strings) }, { QStringLiteral("connected"), true },
                { QStringLiteral("udid"), QStringLiteral("UDID-1") },
                { QStringLiteral("connectionID"), QUuid::createUuid().toString() },
                { QStringLiteral("reduceMotion"), true } }));
        // An ASSERT cannot be used in a constructor, so a failed creation leaves `view` null and
        // its reasons here; each test asserts on `view` first and prints them.
        for (const QQmlError &error : component->errors())
            errors.append(error.toString());
        if (auto *item = qobject_cast<QQuickItem *>(view.get()))
            item->setSize(QSizeF(1280, 820));
    }

    // Draws the page once every picture it shows has loaded.
    QImage render(const QString &file)
    {
        // The first pass lets the view lay itself out and ask for its pictures. Those load through
        // the event loop, so events are run until none is left loading, and only the second frame
        // is kept. A picture that fails also leaves the loading state, so it ends the wait and is
        // caught by the tests' own counts.
        QImage frame = harness.render(view.get(), QSize(1280, 820));
        while (loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        frame = harness.render(view.get(), QSize(1280, 820));
        keep(frame, file);
        return frame;
    }
    bool loading() const
    {
        // A picture shows once loaded: the loading ones are hidden.
        for (QQuickItem *image : treeItems(qobject_cast<QQuickItem *>(view.get()), false))
            if (image->inherits("QQuickImage") && image->property("status").toInt() == 2) // Image.Loading
                return true;
        return false;
    }
    QList<QQuickItem *> readyPictures() const
    {
        QList<QQuickItem *> ready;
        for (QQuickItem *image : visibleItems(qobject_cast<QQuickItem *>(view.get()))) {
            // An item without a `source` property reads as an empty string here and is skipped, as
            // is a picture that comes from another provider.
            const QString source = image->property("source").toString();
            if (!source.startsWith(QLatin1String("image://duplicates/")))
                continue;
            // A picture drawn as it is, or a rounded one painted once loaded.
            if ((image->inherits("QQuickImage") && image->property("status").toInt() == 1) // Image.Ready
                || image->property("ready").toBool())
                ready.append(image);
        }
        return ready;
    }

    // Declared before `media`, so the clock is still alive while the model is destroyed.
    ManualClock clock;
    std::function<QFuture<std::optional<MediaPreviewResource>>(const MediaItem &item)> prepare;
    std::unique_ptr<MediaViewModel> media;
    QList<DuplicateGroup> groups;
    FakeMediaModel fake;
    Localizer strings;
    // The order of the members matters, as they are destroyed from the last to the first: the view
    // goes before the component, the component before the harness with its engine, and the models
    // and strings the view binds to go after all three.
    ViewHarness harness;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> view;
    QStringList errors;
};

TEST(DuplicateSlotsView, TheDuplicatesPageInTheMediaPageShowsTheGroupsWithTheirPictures)
{
    Page page;
    ASSERT_TRUE(page.view) << page.errors.join(u'\n').toStdString()
                           << page.harness.warnings().join(u'\n').toStdString();
    ASSERT_FALSE(shownItems(page.view.get(), "duplicatesPage").isEmpty());
    page.render(QStringLiteral("duplicates-slot.png"));
    // One title per group, so three.
    EXPECT_EQ(shownItems(page.view.get(), "rowTitle").size(), page.groups.size());
    EXPECT_GE(page.readyPictures().size(), 12) << "every tile draws its thumbnail";
    EXPECT_TRUE(page.harness.warnings().isEmpty()) << page.harness.warnings().join(u'\n').toStdString();
}

TEST(DuplicateSlotsView, TheCompareViewInTheMediaPageShowsTheComparedPhotos)
{
    Page page;
    ASSERT_TRUE(page.view) << page.errors.join(u'\n').toStdString();
    QTemporaryDir previews;
    ASSERT_TRUE(previews.isValid());
    // Must be set before compareItems() below asks for the copies. It writes the thumbnail's bytes
    // to a file in the temporary folder and hands that path back as the full picture; an item
    // without a thumbnail would give an empty file.
    page.prepare = [&](const MediaItem &item) {
        const QString path = previews.filePath(item.name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(item.thumbnailData.value_or(QByteArray()));
        file.close();
        MediaPreviewResource resource;
        resource.id = item.id;
        resource.itemName = item.name;
        resource.itemPath = item.path();
        resource.fileURL = path;
        resource.size = item.size;
        resource.type = item.type;
        return QtFuture::makeReadyFuture(std::optional(resource));
    };
    QList<MediaItem> compared;
    // The page compares two photos at a time.
    for (const QString &id : page.groups.first().itemIDs.mid(0, 2))
        compared.append(*page.media->scanner()->itemWithID(id));
    page.media->previews().compareItems(compared);
    ASSERT_TRUE([&] {
        // The resources can reach the model through the event loop even though each future is
        // already finished. The wait is bounded to 200 turns, so a missing resource fails the
        // assertion rather than hanging the test.
        for (int i = 0; i < 200 && page.media->previews().comparisonResources().size() < compared.size(); ++i)
            QCoreApplication::processEvents();
        return page.media->previews().comparisonResources().size() == compared.size();
    }());
    // The media page opens its compare overlay from its own model's previews.
    page.fake.previews.values.comparisonResources = { QVariant(1), QVariant(2) };
    page.fake.touch();
    page.render(QStringLiteral("duplicates-compare-slot.png"));
    ASSERT_FALSE(shownItems(page.view.get(), "duplicateCompare").isEmpty());
    EXPECT_EQ(shownItems(page.view.get(), "compareHeader").size(), 1);

    // On its card: as wide as the window less 80 points (up to 1040), 36
    // clear of the top and bottom, the compare view inside it.
    const QList<QQuickItem *> cards = shownItems(page.view.get(), "compareCard");
    ASSERT_EQ(cards.size(), 1);
    QQuickItem *card = cards.first();
    const QRectF frameOfCard = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    // The window is 1280 wide: 1280 - 80 = 1200 is above the limit, so the card takes 1040. From
    // 36 to 820 - 36 = 784 it is 748 high.
    EXPECT_DOUBLE_EQ(frameOfCard.width(), 1040);
    EXPECT_DOUBLE_EQ(frameOfCard.top(), 36);
    EXPECT_DOUBLE_EQ(frameOfCard.bottom(), 820 - 36);
    QQuickItem *compare = shownItems(page.view.get(), "duplicateCompare").first();
    EXPECT_TRUE(frameOfCard.contains(compare->mapRectToScene(QRectF(0, 0, compare->width(), compare->height()))));
    // The card holds the view (the offscreen renderer draws no card fill:
    // its drop shadow needs a GL context).
    bool onCard = false;
    // Lying within the card's frame would also be true of an item merely drawn over it. Walking up
    // the parents shows that the compare view is really a descendant of the card.
    for (QQuickItem *item = compare; item && !onCard; item = item->parentItem())
        onCard = item == card;
    EXPECT_TRUE(onCard);
}

} // namespace
