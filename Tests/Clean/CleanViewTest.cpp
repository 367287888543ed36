#include "CleanFixture.h"
#include "ViewHarness.h"

#include "Clean/CleanPageModel.h"
#include "Dashboard/DashboardModel.h"
#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>

#include <gtest/gtest.h>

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
        media.albumMembers[PhotoAlbum::Kind::screenshots] = { QStringLiteral("/DCIM/100APPLE/IMG_10.PNG"),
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

    void makePage(CleanMediaPort *port = nullptr)
    {
        CleanPageModel::Environment env;
        env.deviceState = [this] { return device; };
        const QList<CleanApp> apps { { QStringLiteral("com.example.maps"), QStringLiteral("Maps"), 1'200'000'000,
                                         300'000'000, {} },
            { QStringLiteral("com.example.notes"), QStringLiteral("Notes"), 200'000'000, 90'000'000, {} } };
        env.sizedApps = [apps](const QString &) { return std::optional(apps); };
        env.apps = [apps] { return apps; };
        page = std::make_unique<CleanPageModel>(model, port ? *port : media, &presenter, env);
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

} // namespace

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

// The application's state today: no media model behind the page, so the
// photo rows say they are not available while the crash logs work.
TEST(CleanView, WithoutAMediaModelOnlyTheCrashLogsWork)
{
    PageRig rig;
    UnavailableMediaPort none;
    rig.makePage(&none);
    Shown shown(rig, "unavailable");
    ASSERT_TRUE(shown.view);
    const QList<CleanSectionValues> sections = rig.page->sections();
    ASSERT_FALSE(sections.isEmpty());
    for (const CleanRowValues &row : sections.first().rows) {
        SCOPED_TRACE(row.id.toStdString());
        if (row.id == QLatin1String("logs"))
            EXPECT_EQ(row.detail, localized(u"clean.logs.detail", 5));
        else
            EXPECT_EQ(row.detail, localized(u"common.notAvailableYet"));
    }
    EXPECT_EQ(shown.text("cleanRun"), localized(u"clean.run.size", CleanModel::byteText(40'000)));
}
