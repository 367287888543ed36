#include "CleanFixture.h"
#include "FakeFileChooser.h"
#include "PrintTo.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include "Clean/CleanPageModel.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <utility>

using namespace Qivo;
using namespace QivoTest;
using Kind = CleanModel::Kind;

namespace {

QQuickItem *find(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = find(child, name))
            return found;
    return nullptr;
}

QByteArray picture(QColor color)
{
    QImage image(96, 72, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setBrush(color.lighter(160));
    painter.drawEllipse(QRect(20, 12, 40, 40));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

DeviceState cabled()
{
    DeviceStates::Connected connected;
    connected.device.info.udid = QStringLiteral("A");
    return connected;
}

// A page over a scripted phone: a duplicate group, screenshots with
// thumbnails, an old video and measured crash logs.
struct PageRig : CleanRig
{
    DeviceState device = cabled();
    DesignSystem::MenuCardPresenter presenter;
    DashboardModel dashboard;
    std::unique_ptr<CleanPageModel> page;

    PageRig()
    {
        const QDateTime old(QDate(2022, 3, 4), QTime(10, 0), Qt::UTC);
        const QList<QColor> colours { QColor(0x8a, 0x6d, 0x4e), QColor(0x4e, 0x6d, 0x8a), QColor(0x5a, 0x8a, 0x4e),
            QColor(0x8a, 0x4e, 0x7a), QColor(0x7a, 0x7a, 0x4e) };
        for (int i = 0; i < 5; ++i) {
            MediaItem made = item(QStringLiteral("/DCIM/100APPLE/IMG_%1.PNG").arg(10 + i), 2'400'000 + i * 310'000);
            made.thumbnailData = picture(colours.at(i));
            media.add(made, "s");
        }
        for (int i = 0; i < 3; ++i) {
            MediaItem made = item(QStringLiteral("/DCIM/100APPLE/IMG_%1.HEIC").arg(1 + i), 3'100'000);
            made.thumbnailData = picture(colours.at(i).darker(130));
            media.add(made, "d");
        }
        MediaItem video
            = item(QStringLiteral("/DCIM/100APPLE/IMG_0100.MOV"), 812'000'000, MediaItem::MediaType::Video, old);
        video.thumbnailData = picture(QColor(0x3a, 0x4a, 0x5a));
        media.add(video, "v");
        media.albumMembers[PhotoAlbum::Kind::Screenshots] = { QStringLiteral("/DCIM/100APPLE/IMG_10.PNG"),
            QStringLiteral("/DCIM/100APPLE/IMG_11.PNG"), QStringLiteral("/DCIM/100APPLE/IMG_12.PNG"),
            QStringLiteral("/DCIM/100APPLE/IMG_13.PNG"), QStringLiteral("/DCIM/100APPLE/IMG_14.PNG") };
        media.groups = { { DuplicateGroup::Kind::Similar,
            { QStringLiteral("/DCIM/100APPLE/IMG_1.HEIC"), QStringLiteral("/DCIM/100APPLE/IMG_2.HEIC"),
                QStringLiteral("/DCIM/100APPLE/IMG_3.HEIC") },
            std::nullopt } };
        media.duplicates = { QStringLiteral("/DCIM/100APPLE/IMG_2.HEIC"), QStringLiteral("/DCIM/100APPLE/IMG_3.HEIC") };
        media.trash = PhotoLibrary::RecentlyDeleted { 14, 96'000'000 };
        media.icloud = true;
        makePage();
    }

    // The phone's apps as the apps model lists them; `sized` false: their
    // sizes not read yet (`appsLoading` while they are being read).
    QList<CleanApp> apps { { QStringLiteral("com.example.maps"), QStringLiteral("Maps"), 1'200'000'000, 300'000'000,
                               {} },
        { QStringLiteral("com.example.notes"), QStringLiteral("Notes"), 200'000'000, 90'000'000, {} } };
    bool sized = true;
    bool appsLoading = false;
    int managed = 0;

    void makePage()
    {
        CleanPageModel::Environment env;
        env.deviceState = [this] { return device; };
        env.sizedApps = [this](const QString &) { return sized ? std::optional(apps) : std::nullopt; };
        env.apps = [this] { return apps; };
        env.appsLoading = [this] { return appsLoading; };
        env.manageApps = [this] { ++managed; };
        // The old page first: its pictures' names are the new one's, and
        // going it takes them from the shared store.
        page.reset();
        page = std::make_unique<CleanPageModel>(model, media, &presenter, env);
    }
};

struct Shown
{
    ViewHarness harness;
    QQuickItem *view = nullptr;
    QImage image;

    Shown(PageRig &rig, const char *name)
    {
        QObject *made = harness.create(QStringLiteral("Qivo.Clean"), QStringLiteral("CleanView"),
            { { QStringLiteral("page"), QVariant::fromValue(rig.page.get()) },
                { QStringLiteral("dashboard"), QVariant::fromValue(&rig.dashboard) } });
        view = qobject_cast<QQuickItem *>(made);
        image = harness.render(made, QSize(1280, 820));
        // Thumbnails decode off the GUI thread: drawn again once they are in.
        // CTest's timeout bounds a decode that never ends.
        while (view && loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        image = harness.render(made, QSize(1280, 820));
        const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
        if (!folder.isEmpty())
            image.save(folder + QStringLiteral("/clean-") + QLatin1String(name) + QStringLiteral(".png"));
    }
    bool loading() const
    {
        for (QQuickItem *image : view->findChildren<QQuickItem *>())
            if (image->inherits("QQuickImage") && image->property("status").toInt() == 2) // Image.Loading
                return true;
        return false;
    }
    QString text(const char *name) const
    {
        QQuickItem *item = find(view, QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    }
};

QString photo(int number)
{
    return QStringLiteral("/DCIM/100APPLE/IMG_%1.HEIC").arg(number);
}

// Clicks the named item (the first found under `within`) where a pointer
// would, through the window.
void click(QQuickItem *view, const QString &name, const QString &within = {})
{
    ViewHarness::settle();
    QQuickItem *scope = within.isEmpty() ? view : find(view, within);
    QQuickItem *item = find(scope, name);
    ASSERT_TRUE(item) << name.toStdString();
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ViewHarness::settle();
}

const CleanRowValues *duplicatesRowOf(const CleanPageModel &page)
{
    for (const CleanSectionValues &section : page.sections())
        for (const CleanRowValues &row : section.rows)
            if (row.id == CleanModel::rawValue(Kind::Duplicates))
                return &row;
    return nullptr;
}

QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out << QString::fromLatin1(name);
    return out;
}

// The row's cells as the view shows them: "id" ticked, "(id)" not.
QStringList cellsOf(const CleanPageModel &page, QQuickItem *view)
{
    QStringList cells;
    const CleanRowValues *row = duplicatesRowOf(page);
    if (!row)
        return cells;
    for (const CleanCell &cell : row->cells) {
        if (!find(view, QStringLiteral("cell:") + cell.id))
            continue;
        const QString name = cell.id.section(QLatin1Char('/'), -1);
        cells << (cell.picked ? name : QStringLiteral("(") + name + QStringLiteral(")"));
    }
    return cells;
}

} // namespace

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
            localized(u"clean.run.failed", CleanModel::byteText(40'000 + 2 * 3'100'000)), true },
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
        }
        if (rig.media.heldExport)
            rig.media.heldExport->finish();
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

namespace {

// What a row shows in the view; `shown` false when the list has no such row.
struct RowShown
{
    bool shown = false;
    QString title, detail, value;
    bool clickable = false;
    QStringList pictures; // the sources of the images it draws
};

RowShown rowShown(QQuickItem *view, const QString &id)
{
    RowShown out;
    QQuickItem *row = find(view, QStringLiteral("row:") + id);
    if (!row || !row->isVisible())
        return out;
    out.shown = true;
    const auto text = [row](const char *name) {
        QQuickItem *item = find(row, QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    };
    out.title = text("rowTitle");
    out.detail = text("rowDetail");
    out.value = text("rowValue");
    QQuickItem *main = find(row, QStringLiteral("rowMain"));
    out.clickable = main && main->isEnabled();
    for (QQuickItem *image : row->findChildren<QQuickItem *>())
        if (image->inherits("QQuickImage") && !image->property("source").toString().isEmpty())
            out.pictures << image->property("source").toString();
    return out;
}

CleanApp app(
    const char *id, const char *name, std::optional<qint64> appBytes, std::optional<qint64> dataBytes, QColor icon)
{
    return { QString::fromLatin1(id), QString::fromLatin1(name), appBytes, dataBytes, picture(icon) };
}

// The list's lists join names as British English does: "A, B and C".
struct EnglishNames
{
    QLocale before;
    EnglishNames() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }
    ~EnglishNames() { QLocale::setDefault(before); }
};

} // namespace

// The largest-apps section through the view: the apps row names the three
// largest apps (app and data bytes, a missing figure counting 0) and sums
// them, and shows the largest one's icon; the messaging app's row stands from
// 1,000,000,000 bytes of data on, and then the apps row shows the next app's
// icon while still naming it. Until the apps are sized the row reads
// "reading", working while they are read, and cannot be clicked; once sized,
// its button manages the apps.
TEST(CleanView, TheAppsRowAndTheMessagingAppsRowFollowTheirApps)
{
    const EnglishNames english;
    const CleanApp maps = app("com.example.maps", "Maps", 1'200'000'000, 300'000'000, QColor(0x2a, 0x7a, 0xd0));
    const CleanApp notes = app("com.example.notes", "Notes", 200'000'000, 90'000'000, QColor(0xe0, 0xb0, 0x30));
    const CleanApp music = app("com.example.music", "Music", 150'000'000, std::nullopt, QColor(0xd0, 0x40, 0x60));
    const CleanApp small = app("com.example.small", "Small", 10'000'000, 1'000, QColor(0x60, 0x60, 0x60));
    const auto chat = [](std::optional<qint64> data) {
        return app("com.tencent.xin", "WeChat", 700'000'000, data, QColor(0x30, 0xc0, 0x50));
    };
    struct Case
    {
        const char *name;
        QList<CleanApp> apps;
        bool sized, loading;
        QString detail, value;
        QString icon; // the app whose icon the apps row shows, empty: none
        bool working;
        std::optional<QString> chatValue; // the messaging app's row, when it stands
    };
    const QList<Case> cases {
        { "two apps", { notes, maps }, true, false, QStringLiteral("Maps and Notes"),
            CleanModel::byteText(1'500'000'000LL + 290'000'000), maps.id, false, std::nullopt },
        { "the three largest of four, a missing figure counting 0", { small, music, notes, maps }, true, false,
            QStringLiteral("Maps, Notes and Music"), CleanModel::byteText(1'500'000'000LL + 290'000'000 + 150'000'000),
            maps.id, false, std::nullopt },
        { "messaging data of 999,999,999 bytes: no row of its own, its icon", { notes, chat(999'999'999), maps }, true,
            false, QStringLiteral("WeChat, Maps and Notes"),
            CleanModel::byteText(1'699'999'999LL + 1'500'000'000 + 290'000'000), QStringLiteral("com.tencent.xin"),
            false, std::nullopt },
        { "messaging data of 1,000,000,000 bytes: its row, and the next app's icon",
            { notes, chat(1'000'000'000), maps }, true, false, QStringLiteral("WeChat, Maps and Notes"),
            CleanModel::byteText(1'700'000'000LL + 1'500'000'000 + 290'000'000), maps.id, false,
            QStringLiteral("1.0 GB") },
        { "messaging data unknown: no row of its own", { chat(std::nullopt), maps }, true, false,
            QStringLiteral("Maps and WeChat"), CleanModel::byteText(1'500'000'000LL + 700'000'000), maps.id, false,
            std::nullopt },
        { "not sized, being read", { notes, maps }, false, true, localized(u"clean.reading"), {}, maps.id, true,
            std::nullopt },
        { "not sized, nothing read", {}, false, false, localized(u"clean.reading"), {}, {}, false, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageRig rig;
        rig.apps = c.apps;
        rig.sized = c.sized;
        rig.appsLoading = c.loading;
        rig.makePage();
        const QByteArray file
            = "apps-" + QByteArray(c.name).left(QByteArray(c.name).indexOf(':')).replace(' ', '-').replace(',', "");
        Shown shown(rig, file.constData());
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(u'\n').toStdString();
        shown.view->window()->show();

        const RowShown apps = rowShown(shown.view, QStringLiteral("apps"));
        ASSERT_TRUE(apps.shown) << "never empty";
        EXPECT_EQ(apps.title, localized(u"clean.apps"));
        EXPECT_EQ(apps.detail, c.detail);
        EXPECT_EQ(apps.value, c.value);
        EXPECT_EQ(apps.clickable, c.sized);
        QStringList icons;
        for (const CleanApp &made : std::as_const(rig.apps))
            if (made.id == c.icon)
                icons << CleanRows::imageURL(made.iconData);
        EXPECT_EQ(apps.pictures, icons);
        QQuickItem *detail = find(find(shown.view, QStringLiteral("row:apps")), QStringLiteral("rowDetail"));
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(!detail->isVisible(), c.working) << "a working row's detail shimmers in its place";

        const RowShown messaging = rowShown(shown.view, QStringLiteral("weChat"));
        EXPECT_EQ(messaging.shown, c.chatValue.has_value());
        if (c.chatValue) {
            EXPECT_EQ(messaging.title, QStringLiteral("WeChat"));
            EXPECT_EQ(messaging.detail, localized(u"clean.weChat.detail"));
            EXPECT_EQ(messaging.value, *c.chatValue);
            EXPECT_TRUE(messaging.clickable);
            EXPECT_EQ(messaging.pictures, QStringList { CleanRows::imageURL(chat(0).iconData) });
        }

        click(shown.view, QStringLiteral("rowMain"), QStringLiteral("row:apps"));
        EXPECT_EQ(rig.managed, c.sized ? 1 : 0) << "the button manages the apps once they are sized";
        EXPECT_TRUE(shown.harness.warnings().isEmpty()) << shown.harness.warnings().join(u'\n').toStdString();
    }
}

namespace {

// The expected anchor of a how-to dialog: a strip 1 point wide, 13 points
// inside the row's right edge, as tall as the row, where the row stands now.
DesignSystem::MenuCardAnchor stripOf(QQuickItem *view, const QString &rowID)
{
    QQuickItem *row = find(view, QStringLiteral("row:") + rowID);
    if (!row)
        return DesignSystem::MenuCardAnchor::center();
    const QRectF frame = row->mapRectToItem(view, QRectF(0, 0, row->width(), row->height()));
    return DesignSystem::MenuCardAnchor::control(QRectF(frame.right() - 13, frame.top(), 1, frame.height()));
}

} // namespace

// The how-to dialogs of the Recently Deleted and messaging-app rows point at
// a strip inside the row's right edge, where the row stands when clicked
// (also after a row above it opened and pushed it down); with no place to
// record frames in, the dialog is centred.
TEST(CleanView, AHowToDialogPointsAtAStripInsideItsRowsRightEdge)
{
    for (const bool withSpace : { true, false }) {
        SCOPED_TRACE(withSpace ? "frames recorded" : "no frame space");
        PageRig rig;
        rig.apps.append(
            { QStringLiteral("com.tencent.xin"), QStringLiteral("WeChat"), 400'000'000, 2'000'000'000, {} });
        rig.makePage();
        Shown shown(rig, withSpace ? "how-to-anchored" : "how-to-centred");
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(u'\n').toStdString();
        QQmlExpression(qmlContext(shown.view), shown.view, QStringLiteral("DesignTokens.reduceMotion = true"))
            .evaluate();
        if (withSpace)
            shown.view->setProperty("frameSpace", QVariant::fromValue(shown.view));
        shown.view->window()->show();
        DesignSystem::MenuCardPresenter &presenter = rig.presenter;
        for (const char *id : { "recentlyDeleted", "weChat" }) {
            SCOPED_TRACE(id);
            const QString rowID = QString::fromLatin1(id);
            click(shown.view, QStringLiteral("rowMain"), QStringLiteral("row:") + rowID);
            ASSERT_TRUE(presenter.hasDialog());
            ASSERT_TRUE(presenter.dialogAnchor().has_value());
            EXPECT_EQ(*presenter.dialogAnchor(),
                withSpace ? stripOf(shown.view, rowID) : DesignSystem::MenuCardAnchor::center());
            EXPECT_EQ(presenter.dialog()->title,
                localized(rowID == QLatin1String("weChat") ? u"clean.weChat.howTo" : u"clean.recentlyDeleted.howTo"));
            presenter.cancelDialog();
            ViewHarness::settle();
        }
        if (!withSpace)
            continue;
        // The screenshots row above opens: Recently Deleted moves down.
        const qreal before = stripOf(shown.view, QStringLiteral("recentlyDeleted")).rect.top();
        click(shown.view, QStringLiteral("rowMain"), QStringLiteral("row:screenshots"));
        ASSERT_GT(stripOf(shown.view, QStringLiteral("recentlyDeleted")).rect.top(), before);
        click(shown.view, QStringLiteral("rowMain"), QStringLiteral("row:recentlyDeleted"));
        ASSERT_TRUE(presenter.dialogAnchor().has_value());
        EXPECT_EQ(*presenter.dialogAnchor(), stripOf(shown.view, QStringLiteral("recentlyDeleted")));
        presenter.cancelDialog();
        ViewHarness::settle();
    }
}

// A click on a row's button opens its picker in place: the row is the same
// item before and after (its delegate is kept while the page changes), and
// the picker grows over the reveal ease, or at once under reduce motion;
// closing fades the cells it had and lets their thumbnails go once closed.
TEST(CleanView, ARowOpensInPlaceOverTheRevealEaseAndAtOnceUnderReduceMotion)
{
    for (const bool reduce : { true, false }) {
        SCOPED_TRACE(reduce ? "reduce motion" : "motion");
        PageRig rig;
        Shown shown(rig, reduce ? "expanding-reduced" : "expanding");
        ASSERT_TRUE(shown.view) << shown.harness.warnings().join(u'\n').toStdString();
        QQmlExpression(qmlContext(shown.view), shown.view,
            reduce ? QStringLiteral("DesignTokens.reduceMotion = true")
                   : QStringLiteral("DesignTokens.reduceMotion = false"))
            .evaluate();
        shown.view->window()->show();
        const QString rowName = QStringLiteral("row:screenshots");
        QQuickItem *row = find(shown.view, rowName);
        ASSERT_NE(row, nullptr);
        QQuickItem *expansion = find(row, QStringLiteral("rowExpansion"));
        ASSERT_NE(expansion, nullptr);
        ASSERT_EQ(expansion->height(), 0);
        const auto held = [&rig](const QString &id) {
            return rig.media.thumbnailRequests.count(QStringLiteral("+") + id)
                - rig.media.thumbnailRequests.count(QStringLiteral("-") + id);
        };
        const QString cell = QStringLiteral("/DCIM/100APPLE/IMG_10.PNG");
        // The ease ends by itself; CTest's timeout ends one that never does.
        const auto settled = [](const std::function<bool()> &done) {
            while (!done())
                QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        };

        click(shown.view, QStringLiteral("rowMain"), rowName);
        ASSERT_EQ(rig.model.expanded(), std::optional(Kind::Screenshots));
        EXPECT_EQ(find(shown.view, rowName), row) << "the same row, kept";
        QQuickItem *picker = find(row, QStringLiteral("rowPicker"));
        ASSERT_NE(picker, nullptr);
        const qreal open = picker->implicitHeight() + 12;
        ASSERT_GT(open, 12);
        EXPECT_EQ(held(cell), 1) << "the cells ask for their thumbnails";
        if (reduce) {
            EXPECT_EQ(expansion->height(), open);
            EXPECT_EQ(expansion->opacity(), 1);
        } else {
            EXPECT_LT(expansion->height(), open) << "on its way";
            settled([&] { return expansion->height() == open; });
            EXPECT_EQ(expansion->opacity(), 1);
        }
        keepPicture(shown.harness.render(shown.view, QSize(1280, 820)),
            reduce ? QStringLiteral("clean-expanded-reduced.png") : QStringLiteral("clean-expanded.png"));

        click(shown.view, QStringLiteral("rowMain"), rowName);
        ASSERT_EQ(rig.model.expanded(), std::nullopt);
        EXPECT_EQ(find(shown.view, rowName), row);
        if (!reduce) {
            EXPECT_GT(expansion->height(), 0) << "on its way";
            EXPECT_NE(find(row, QStringLiteral("cell:") + cell), nullptr) << "the closing picker keeps its cells";
            settled([&] { return expansion->height() == 0; });
        }
        EXPECT_EQ(expansion->height(), 0);
        EXPECT_FALSE(expansion->isVisible());
        ViewHarness::settle();
        EXPECT_EQ(find(row, QStringLiteral("cell:") + cell), nullptr);
        EXPECT_EQ(held(cell), 0) << "closed, the cells let their thumbnails go";
        EXPECT_TRUE(shown.harness.warnings().isEmpty()) << shown.harness.warnings().join(u'\n').toStdString();
    }
}
