// SPDX-License-Identifier: GPL-3.0-or-later
// The settings sheet as drawn in the root view, over a backup folder on a
// drive people plug in: exFAT through Debian's FUSE driver, which can neither
// share files nor keep them private. PNGs go where QIVO_RENDER_DIR points.
#include "AppFixtures.h"
#include "FuseDrive.h"

#include "Backup/Service/BackupSettings.h"
#include "Platform/Settings/Settings.h"
#include "Platform/Text/Localized.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qivo;

namespace {

// Whether the text item shows all of its text: nothing elided, every line
// inside the item and the item inside its row.
::testing::AssertionResult readWhole(QQuickItem *text, QQuickItem *row)
{
    if (!text || !row)
        return ::testing::AssertionFailure() << "no such item";
    const QString shown = text->property("text").toString();
    if (text->property("truncated").toBool())
        return ::testing::AssertionFailure() << "elided: " << qPrintable(shown);
    if (text->property("contentHeight").toReal() > text->height() + 0.5)
        return ::testing::AssertionFailure() << "lines cut off: " << qPrintable(shown);
    const QRectF inRow = text->mapRectToItem(row, QRectF(0, 0, text->width(), text->height()));
    if (inRow.top() < 0 || inRow.bottom() > row->height() + 0.5)
        return ::testing::AssertionFailure() << "outside its row (" << inRow.top() << " to " << inRow.bottom()
                                             << " in a row " << row->height() << " high): " << qPrintable(shown);
    return ::testing::AssertionSuccess();
}

TEST(SettingsSheet, OnAnExFatDriveKeepBackupsIsReadWholeAndThePrivacyNoteShowsOnce)
{
    QTemporaryDir scratch;
    const QivoTest::FuseDrive drive(QivoTest::FuseDrive::Kind::ExFat, scratch.path(), 16);
    if (!drive.isMounted())
        GTEST_SKIP() << "exFAT: " << qPrintable(drive.whyNot());
    const QivoTest::StoredSetting folder(SettingsKey::backupDirectory, drive.path() + QStringLiteral("/Backups"));
    const QivoTest::StoredSetting retention(SettingsKey::backupRetention, rawValue(BackupRetention::Three));
    QivoTest::StateUnderTest made = QivoTest::makeState();
    AppState::setSharedInstance(made.state.get());
    {
        QivoTest::ViewHarness harness;
        QObject *view = QivoTest::openRootSheet(harness, RootSheets::Kind::Settings);
        ASSERT_NE(view, nullptr) << harness.warnings().join(u'\n').toStdString();
        auto *root = qobject_cast<QQuickItem *>(view);
        // The drive's probes run on workers; their answers reach the rows,
        // which are measured as drawn.
        QivoTest::settleViews();
        QivoTest::renderWindow(harness, view, "settings-exfat-drive");

        QQuickItem *keepRow = QivoTest::findShownItem(root, QStringLiteral("retentionRow"));
        ASSERT_NE(keepRow, nullptr);
        QQuickItem *keepDetail = QivoTest::findShownItem(keepRow, QStringLiteral("rowDetail"));
        ASSERT_NE(keepDetail, nullptr);
        EXPECT_EQ(keepDetail->property("text").toString(), localized(u"settings.retention.noCloning"));
        EXPECT_TRUE(readWhole(keepDetail, keepRow));

        QQuickItem *folderRow = QivoTest::findShownItem(root, QStringLiteral("backupLocationRow"));
        ASSERT_NE(folderRow, nullptr);
        QQuickItem *note = QivoTest::findShownItem(folderRow, QStringLiteral("rowNote"));
        ASSERT_NE(note, nullptr);
        const QString warning = localized(u"settings.backupLocation.notPrivate");
        EXPECT_EQ(note->property("text").toString().count(warning), 1) << qPrintable(note->property("text").toString());
        EXPECT_TRUE(readWhole(note, folderRow));
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
    }
    AppState::setSharedInstance(nullptr);
}

} // namespace
