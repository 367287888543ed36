// SPDX-License-Identifier: GPL-3.0-or-later
// Built twice, once per interface language (QIVO_DETAILS_LANGUAGE, en and de),
// since the language is the process's own: the German texts are the longer.
#include "Dashboard/DashboardModel.h"
#include "Dashboard/DeviceDetails.h"
#include "DashboardTestData.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QImageReader>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qivo;
using QivoTest::ViewHarness;

#define QIVO_WRAP_SUITE_NAME(language) DeviceDetailsWrap_##language
#define QIVO_WRAP_SUITE(language) QIVO_WRAP_SUITE_NAME(language)
#define WRAP_SUITE QIVO_WRAP_SUITE(QIVO_DETAILS_LANGUAGE)

namespace {

// A phone set up from another phone and syncing three kinds of data: the two
// values that ran past their column.
ConnectedDevice phoneWithLongValues()
{
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    device.info.profile.restoreState = QStringLiteral("RestoredFromDevice");
    device.info.profile.migratedFromBoard = QStringLiteral("D73AP");
    device.info.profile.iCloudSyncedData
        = QList<SyncedDataClass> { SyncedDataClass::Contacts, SyncedDataClass::Calendars, SyncedDataClass::Notes };
    return device;
}

// The same phone with short values in those rows.
ConnectedDevice phoneWithShortValues()
{
    ConnectedDevice device = QivoTest::phone(QStringLiteral("iPhone16,1"));
    device.info.profile.restoreState = QStringLiteral("RestoredFromiCloudBackup");
    device.info.profile.iCloudSyncedData = QList<SyncedDataClass> { SyncedDataClass::Notes };
    return device;
}

// Delegates are the view's visual children only: the walk goes through the
// item tree, not the object tree.
void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

QImage savedImage(DashboardModel &model, const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    const QString error = model.saveDetailsImage(QUrl::fromLocalFile(path));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return QImageReader(path).read();
}

} // namespace

// Every value of the details sheet is shown whole: a long one wraps to a
// second line in the sheet and in the image the user saves.
TEST(WRAP_SUITE, LongValuesWrapInTheSheetAndTheSavedImage)
{
    ASSERT_EQ(StringCatalog::shared().interfaceLanguage(), QStringLiteral(QT_STRINGIFY(QIVO_DETAILS_LANGUAGE)));
    const QString setUp = localized(u"deviceDetails.setUp.fromModel", QStringLiteral("iPhone 14 Pro"));
    DashboardModel model;
    const ConnectedDevice device = phoneWithLongValues();
    model.setDeviceState(DeviceStates::Connected { device });

    ViewHarness harness;
    QObject *sheet = harness.create(QStringLiteral("Qivo.Dashboard"), QStringLiteral("DeviceDetailsOverlay"),
        { { QStringLiteral("model"), QVariant::fromValue(&model) } });
    ASSERT_NE(sheet, nullptr) << harness.warnings().join(QLatin1Char('\n')).toStdString();
    const QImage frame = harness.render(sheet, QSize(720, 720));
    ASSERT_FALSE(frame.isNull());
    QivoTest::keepPicture(
        frame, QStringLiteral("details-wrap-%1.png").arg(StringCatalog::shared().interfaceLanguage()));

    QStringList shown;
    bool wrapped = false;
    QList<QQuickItem *> values;
    collect(qobject_cast<QQuickItem *>(sheet), QStringLiteral("detailValue"), values);
    for (QQuickItem *value : std::as_const(values)) {
        const QString text = value->property("text").toString();
        SCOPED_TRACE(text.toStdString());
        EXPECT_FALSE(value->property("truncated").toBool());
        EXPECT_LE(value->property("contentWidth").toReal(), value->width() + 0.5);
        if (text == setUp)
            wrapped = value->property("lineCount").toInt() > 1;
        shown << text;
    }
    EXPECT_TRUE(shown.contains(setUp)) << setUp.toStdString() << " among "
                                       << shown.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(wrapped) << "the setup source with its model takes a second line";
    EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(QLatin1Char('\n')).toStdString();

    // The saved image grows by the lines the long values take, where cut
    // values kept it as high as with short ones.
    QTemporaryDir dir;
    const QImage longImage = savedImage(model, dir, QStringLiteral("long.png"));
    QivoTest::keepPicture(
        longImage, QStringLiteral("details-wrap-image-%1.png").arg(StringCatalog::shared().interfaceLanguage()));
    model.setDeviceState(DeviceStates::Connected { phoneWithShortValues() });
    const QImage shortImage = savedImage(model, dir, QStringLiteral("short.png"));
    ASSERT_FALSE(longImage.isNull());
    ASSERT_FALSE(shortImage.isNull());
    EXPECT_EQ(longImage.width(), shortImage.width());
    EXPECT_GT(longImage.height(), shortImage.height());
}
