// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The clean page drawn headless on a rig of the test's, with the helpers
// that read what it shows and click through it.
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

namespace CleanPageViews {

using namespace Qivo;
using namespace QivoTest;
using Kind = CleanModel::Kind;

// Builds a clean page over scripted media, draws it through the view harness and gives tests the
// means to look up, read and click its items by object name. A test sets up a PageRig, calls
// makePage again if it needs a new page, and hands the rig to Shown, which loads the view and
// waits for its thumbnails. The rig must outlive Shown, because the view is given bare pointers to
// the page and the dashboard. Lookups go depth first through the visual tree and give null when
// nothing matches, which lets them be chained.
inline QQuickItem *find(QQuickItem *item, const QString &name)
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

// Encodes a small real PNG, so that the view goes through its normal image decoding. The lighter
// ellipse gives each picture a shape besides its colour.
inline QByteArray picture(QColor color)
{
    QImage image(96, 72, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setBrush(color.lighter(160));
    painter.drawEllipse(QRect(20, 12, 40, 40));
    // Painting has to end before the image is saved, since the painter still holds the image until
    // then.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline DeviceState cabled()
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
    QUuid connection = QUuid::createUuid();
    DesignSystem::MenuCardPresenter presenter;
    DashboardModel dashboard;
    std::unique_ptr<CleanPageModel> page;

    PageRig()
    {
        const QDateTime old(QDate(2022, 3, 4), QTime(10, 0), Qt::UTC);
        const QList<QColor> colours { QColor(0x8a, 0x6d, 0x4e), QColor(0x4e, 0x6d, 0x8a), QColor(0x5a, 0x8a, 0x4e),
            QColor(0x8a, 0x4e, 0x7a), QColor(0x7a, 0x7a, 0x4e) };
        // Sizes rise by 310,000 bytes from 2,400,000 to 3,640,000, so no two screenshots are
        // equally large. The size is only stated on the item; the content stored for it is a
        // single letter.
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
        // This is the one item given the 2022 date.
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
        // The first member of the group stays unticked, so the group starts with one to keep.
        media.duplicates = { QStringLiteral("/DCIM/100APPLE/IMG_2.HEIC"), QStringLiteral("/DCIM/100APPLE/IMG_3.HEIC") };
        media.trash = PhotoLibrary::RecentlyDeleted { 14, 96'000'000 };
        media.icloud = true;
        // Comes last, so the page is built over media that is already filled.
        makePage();
    }

    // The phone's apps as the apps model lists them; `sized` false: their
    // sizes not read yet (`appsLoading` while they are being read).
    QList<CleanApp> apps { { QStringLiteral("com.example.maps"), QStringLiteral("Maps"), 1'200'000'000, 300'000'000,
                               {} },
        { QStringLiteral("com.example.notes"), QStringLiteral("Notes"), 200'000'000, 90'000'000, {} } };
    bool sized = true;
    bool appsLoading = false;
    // Counts how often the page asked to manage the apps.
    int managed = 0;

    void makePage()
    {
        // The callbacks read the rig's fields each time they are called, so a test can change the
        // device, the apps or their loading state without building a new page. They hold the rig's
        // address, so the rig must stay where it is.
        CleanPageModel::Environment env;
        env.deviceState = [this] { return device; };
        env.connectionID = [this] { return connection; };
        // Unread sizes are reported as no value rather than as an empty list, so the page can tell
        // them from a phone without apps.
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
        // Gives null if the view could not be created or is no item; the wait for thumbnails below
        // is then skipped.
        view = qobject_cast<QQuickItem *>(made);
        image = harness.render(made, QSize(1280, 820));
        // Thumbnails decode off the GUI thread: drawn again once they are in.
        // CTest's timeout bounds a decode that never ends.
        while (view && loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        image = harness.render(made, QSize(1280, 820));
        // Pictures are written only when this variable names a folder. A name of "empty" gives
        // clean-empty.png there.
        const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
        if (!folder.isEmpty())
            image.save(folder + QStringLiteral("/clean-") + QLatin1String(name) + QStringLiteral(".png"));
    }
    bool loading() const
    {
        // The class is matched by its name because QQuickImage belongs to Qt's private headers.
        for (QQuickItem *image : view->findChildren<QQuickItem *>())
            if (image->inherits("QQuickImage") && image->property("status").toInt() == 2) // Image.Loading
                return true;
        return false;
    }
    // A missing item and an item without text both give an empty string, so a test that expects
    // emptiness can't tell them apart.
    QString text(const char *name) const
    {
        QQuickItem *item = find(view, QLatin1String(name));
        return item ? item->property("text").toString() : QString();
    }
};

// The number is not padded, to match the rig's paths: photo(2) ends in IMG_2.HEIC.
inline QString photo(int number)
{
    return QStringLiteral("/DCIM/100APPLE/IMG_%1.HEIC").arg(number);
}

// Clicks the named item (the first found under `within`) where a pointer
// would, through the window.
inline void click(QQuickItem *view, const QString &name, const QString &within = {})
{
    ViewHarness::settle();
    // If the scope isn't found it is null, and so is the item looked up in it, which the check
    // below reports under the item's name.
    QQuickItem *scope = within.isEmpty() ? view : find(view, within);
    QQuickItem *item = find(scope, name);
    // A failed check leaves only this helper; the calling test goes on unless it looks for the
    // failure itself.
    ASSERT_TRUE(item) << name.toStdString();
    // The middle of the item is turned into window coordinates: for an item of 40 by 20 it is the
    // point 20, 10 moved by the item's place in the scene.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    ViewHarness::settle();
}

// Gives null when the page shows no duplicates row, so callers must check before reading cells.
inline const CleanRowValues *duplicatesRowOf(const CleanPageModel &page)
{
    for (const CleanSectionValues &section : page.sections())
        for (const CleanRowValues &row : section.rows)
            if (row.id == CleanModel::rawValue(Kind::Duplicates))
                return &row;
    return nullptr;
}

inline QStringList names(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *name : list)
        out << QString::fromLatin1(name);
    return out;
}

// The row's cells as the view shows them: "id" ticked, "(id)" not.
inline QStringList cellsOf(const CleanPageModel &page, QQuickItem *view)
{
    QStringList cells;
    const CleanRowValues *row = duplicatesRowOf(page);
    if (!row)
        return cells;
    for (const CleanCell &cell : row->cells) {
        // A cell the model holds but the view hasn't created is left out, so the list tells what
        // is drawn and not just what is planned.
        if (!find(view, QStringLiteral("cell:") + cell.id))
            continue;
        // Keeps what follows the last slash, so the cell of photo(2) reads IMG_2.HEIC when ticked
        // and (IMG_2.HEIC) when not.
        const QString name = cell.id.section(QLatin1Char('/'), -1);
        cells << (cell.picked ? name : QStringLiteral("(") + name + QStringLiteral(")"));
    }
    return cells;
}

} // namespace CleanPageViews
