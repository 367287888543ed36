// SPDX-License-Identifier: GPL-3.0-or-later
// The backups page's own actions as a user reaches them: the real view in
// the window's menu-card host, with clicks, right clicks and keys sent to
// its window. PNGs go where QIVO_RENDER_DIR points.
#include "BackupPageFixture.h"

#include "MessageCatcher.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QAccessible>
#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

QStringList menuTitles(const DesignSystem::MenuCardPresenter &presenter)
{
    QStringList titles;
    if (presenter.request()) {
        for (const DesignSystem::MenuCardItem &item : presenter.request()->items) {
            if (item.kind == DesignSystem::MenuCardItem::Kind::Action)
                titles << item.action.title;
        }
    }
    return titles;
}

// The backups page inside the window's menu-card host, drawn and shown in
// its window, as the application shows it.
struct HostedBackups
{
    PageFixture f;
    MessageCatcher messages;
    ViewHarness harness;
    std::unique_ptr<QObject> host;
    QQuickWindow *window = nullptr;

    HostedBackups()
    {
        // A dialog's answer runs once its card has gone, at once here.
        f.presenter.schedule = [](int, std::function<void()> step) { step(); };
        f.setBackups({ pageRecord(pageUdid, pageUdid, f.clock.now().addDays(-2)),
            pageRecord(otherUdid, otherUdid, f.clock.now().addDays(-30)) });
    }
    void show()
    {
        QString error;
        host = hostBackupPage(harness.engine(), f, error);
        ASSERT_NE(host, nullptr) << error.toStdString();
        ASSERT_FALSE(harness.render(host.get(), QSize(760, 720)).isNull());
        window = root()->window();
        ASSERT_NE(window, nullptr);
        window->show();
        settle();
    }
    QQuickItem *root() const { return qobject_cast<QQuickItem *>(host.get()); }
    QQuickItem *find(const QString &name) const { return findShownItem(root(), name); }
    // The shown menu card's row of that title.
    QQuickItem *menuRow(const QString &title) const { return shownButton(find(QStringLiteral("menuCard")), title); }
    static void settle()
    {
        PageFixture::drain();
        ViewHarness::settle();
    }
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton, QPoint at = {})
    {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, button, Qt::NoModifier, at.isNull() ? centreOf(item) : at);
        settle();
    }
    void keep(const char *name)
    {
        const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
        if (folder.isEmpty())
            return;
        harness.render(host.get(), QSize(760, 720)).save(QDir(folder).filePath(QString::fromLatin1(name)));
        // The harness hides the window once it has drawn it; the clicks that
        // follow go to it as shown.
        window->show();
        settle();
    }
    // No QML warning and nothing in the page's log (the service logs that the
    // fixture's records, whose folders do not exist, stay unsized).
    void expectQuiet()
    {
        EXPECT_TRUE(harness.warnings().isEmpty()) << harness.warnings().join(u'\n').toStdString();
        EXPECT_TRUE(messages.warningsIn("qivo.backup.page").isEmpty())
            << messages.warningsIn("qivo.backup.page").join(u'\n').toStdString();
    }
};

} // namespace

TEST(BackupPointer, BackUpNowStartsTheConnectedPhonesBackup)
{
    HostedBackups h;
    h.show();
    h.click(h.find(QStringLiteral("startButton")));
    EXPECT_EQ(h.f.backupsStarted, QStringList { pageUdid });
    EXPECT_FALSE(h.f.presenter.hasDialog()) << "a phone with a backup starts at once";
    h.expectQuiet();
}

// A right click anywhere on a row opens its menu at the pointer, over its
// buttons too, whether or not the pointer rested on the row first (when it
// did, browse, restore and more lie where the size was); the row's "more"
// button opens the shorter one under itself.
TEST(BackupPointer, TheRowsMenusOpenWhereTheUserClicks)
{
    HostedBackups h;
    h.show();
    QQuickItem *row = h.find(QStringLiteral("backupRow-") + otherUdid);
    ASSERT_NE(row, nullptr);
    const QStringList rowMenu { localized(u"backup.showInFinder"), localized(u"backup.check"),
        localized(u"backup.preserve"), localized(u"backup.deleteBackup") };
    const auto centreIn = [&](const char *name) {
        QQuickItem *item = findShownItem(row, QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item ? centreOf(item) : QPoint();
    };
    const QPoint away = row->mapToScene(QPointF(row->width() / 2, -40)).toPoint();
    const struct
    {
        const char *name;
        QPoint at;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } places[] = {
        { "the title", centreIn("rowTitle"), Qt::RightButton, Qt::NoModifier },
        { "the facts", centreIn("rowFacts"), Qt::RightButton, Qt::NoModifier },
        { "the row's start", row->mapToScene(QPointF(4, row->height() / 2)).toPoint(), Qt::RightButton,
            Qt::NoModifier },
        { "the size", centreIn("rowSize"), Qt::RightButton, Qt::NoModifier },
        { "the browse button", centreIn("browseButton"), Qt::RightButton, Qt::NoModifier },
        { "the restore button", centreIn("restoreButton"), Qt::RightButton, Qt::NoModifier },
        { "the more button", centreIn("moreButton"), Qt::RightButton, Qt::NoModifier },
        { "the more button, Ctrl+click", centreIn("moreButton"), Qt::LeftButton, Qt::ControlModifier },
    };
    for (const bool rested : { false, true }) {
        for (const auto &place : places) {
            SCOPED_TRACE(std::string(place.name) + (rested ? ", the pointer resting there" : ", from outside"));
            QTest::mouseMove(h.window, rested ? place.at : away);
            h.settle();
            ASSERT_EQ(findShownItem(row, QStringLiteral("moreButton"))->isEnabled(), rested)
                << "the row's buttons take input only while the pointer is over it";
            QTest::mouseClick(h.window, place.button, place.modifiers, place.at);
            h.settle();
            ASSERT_TRUE(h.f.presenter.request().has_value());
            EXPECT_EQ(h.f.presenter.request()->anchor, DesignSystem::MenuCardAnchor::pointer(place.at));
            const QStringList titles = menuTitles(h.f.presenter);
            ASSERT_EQ(titles.size(), 6) << titles.join(u'|').toStdString();
            EXPECT_EQ(titles.mid(2), rowMenu);
            EXPECT_FALSE(row->property("isEngaged").toBool()) << "the right-click menu does not engage the row";
            EXPECT_TRUE(h.f.browsed.isEmpty()) << "a right click opens nothing else";
            EXPECT_FALSE(h.f.presenter.hasDialog()) << "a right click opens nothing else";
            if (rested && &place == &std::end(places)[-1])
                h.keep("backups-row-context-menu.png");
            h.f.presenter.dismissMenuCard();
            h.settle();
        }
    }
    EXPECT_TRUE(h.f.commands.isEmpty());

    // The row is engaged on hover only; its "more" button opens the short menu.
    QTest::mouseMove(h.window, centreOf(row));
    h.settle();
    h.click(findShownItem(row, QStringLiteral("moreButton")));
    EXPECT_EQ(menuTitles(h.f.presenter), rowMenu);
    h.keep("backups-row-menu.png");
    // Escape closes the menu and does nothing else.
    QTest::keyClick(h.window, Qt::Key_Escape);
    h.settle();
    EXPECT_FALSE(h.f.presenter.request().has_value());
    EXPECT_TRUE(h.f.commands.isEmpty());

    // Left clicks still reach browse and restore through the menu's area.
    h.click(findShownItem(row, QStringLiteral("browseButton")));
    EXPECT_EQ(h.f.browsed.size(), 1);
    EXPECT_FALSE(h.f.presenter.request().has_value()) << "browse opens no menu";
    h.click(findShownItem(row, QStringLiteral("restoreButton")));
    EXPECT_TRUE(h.f.presenter.hasDialog()) << "restore asks first";
    EXPECT_TRUE(row->property("isEngaged").toBool()) << "the restore button engages the row";
    EXPECT_TRUE(h.f.commands.isEmpty());
    h.expectQuiet();
}

// Restore and delete ask first; Cancel leaves the backup as it was, the
// destructive button does what it says.
TEST(BackupPointer, RestoreAndDeleteAreConfirmedInTheirDialogs)
{
    HostedBackups h;
    h.show();
    QQuickItem *row = h.find(QStringLiteral("backupRow-") + pageUdid);
    ASSERT_NE(row, nullptr);

    // Restore from the right-click menu: the dialog names the phone.
    const auto openRestore = [&] {
        h.click(row, Qt::RightButton, centreOf(findShownItem(row, QStringLiteral("rowTitle"))));
        const QStringList titles = menuTitles(h.f.presenter);
        ASSERT_GE(titles.size(), 2);
        h.click(h.menuRow(titles[1]));
        ASSERT_TRUE(h.f.presenter.hasDialog());
        EXPECT_EQ(
            h.f.dialogTitle(), localized(u"restore.confirmTitle", BackupPageContext::modelName(pagePhone().info)));
    };
    openRestore();
    h.keep("backups-restore-dialog.png");
    h.click(h.find(QStringLiteral("dialogSecondaryButton")));
    EXPECT_FALSE(h.f.presenter.hasDialog());
    EXPECT_TRUE(h.f.commands.isEmpty()) << "Cancel restores nothing";
    openRestore();
    h.click(h.find(QStringLiteral("dialogPrimaryButton")));

    ASSERT_EQ(h.f.commands.size(), 1);
    EXPECT_TRUE(h.f.commands[0].what.startsWith(QStringLiteral("restore ") + pageUdid));

    // Delete from the row's menu: Cancel keeps it, Delete deletes that one.
    h.f.commands.clear();
    const auto openDelete = [&] {
        h.click(row, Qt::RightButton, centreOf(findShownItem(row, QStringLiteral("rowTitle"))));
        h.click(h.menuRow(localized(u"backup.deleteBackup")));
        ASSERT_TRUE(h.f.presenter.hasDialog());
        EXPECT_EQ(h.f.dialogTitle(), localized(u"backup.deleteTitle"));
    };
    openDelete();
    h.keep("backups-delete-dialog.png");
    h.click(h.find(QStringLiteral("dialogSecondaryButton")));
    EXPECT_TRUE(h.f.commands.isEmpty()) << "Cancel deletes nothing";
    openDelete();
    h.click(h.find(QStringLiteral("dialogPrimaryButton")));
    ASSERT_EQ(h.f.commands.size(), 1);
    EXPECT_EQ(h.f.commands[0].what, QStringLiteral("delete ") + pageUdid);
    h.expectQuiet();
}

// An assistive tool finds the row's browse and restore as named actions
// with the pointer nowhere near the row, where the buttons are hidden.
TEST(BackupPointer, TheRowOffersBrowseAndRestoreToAssistiveTools)
{
    HostedBackups h;
    h.show();
    QQuickItem *row = h.find(QStringLiteral("backupRow-") + pageUdid);
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(findShownItem(row, QStringLiteral("browseButton"))->isEnabled()) << "the buttons wait for the pointer";
    QAccessibleInterface *rowElement = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(rowElement, nullptr);
    const auto action = [rowElement](const QString &name) -> QAccessibleActionInterface * {
        for (int i = 0; i < rowElement->childCount(); ++i) {
            QAccessibleInterface *child = rowElement->child(i);
            if (child && child->text(QAccessible::Name) == name && child->actionInterface()
                && child->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
                return child->actionInterface();
        }
        return nullptr;
    };
    const QString restoreTitle = row->property("restoreTitle").toString();
    ASSERT_FALSE(restoreTitle.isEmpty());
    QAccessibleActionInterface *browse = action(localized(u"backupBrowse.open"));
    QAccessibleActionInterface *restore = action(restoreTitle);
    ASSERT_NE(browse, nullptr) << "the row's browse action";
    ASSERT_NE(restore, nullptr) << "the row's restore action";

    browse->doAction(QAccessibleActionInterface::pressAction());
    h.settle();
    EXPECT_EQ(h.f.browsed.size(), 1);
    restore->doAction(QAccessibleActionInterface::pressAction());
    h.settle();
    ASSERT_TRUE(h.f.presenter.hasDialog()) << "restore asks first, as from the button";
    EXPECT_EQ(h.f.dialogTitle(), localized(u"restore.confirmTitle", BackupPageContext::modelName(pagePhone().info)));
    EXPECT_TRUE(h.f.commands.isEmpty());
    h.expectQuiet();
}

// A damaged backup and a link in the backup folder are listed, but neither
// offers browse or restore, by pointer, menu or assistive tool: the row says
// why where the buttons would be, and it can still be deleted.
TEST(BackupPointer, DamagedAndLinkRowsOfferNeitherBrowseNorRestoreAndSayWhy)
{
    HostedBackups h;
    BackupRecord damaged = pageRecord(pageUdid, pageUdid, distantPast());
    damaged.isComplete = false;
    damaged.damagedFile = QStringLiteral("Manifest.db");
    BackupRecord link = pageRecord(otherUdid, otherUdid, distantPast());
    link.isComplete = false;
    link.isLink = true;
    const BackupRecord sound
        = pageRecord(pageUdid + QStringLiteral("-20260301-101500-1A2B3C4D"), pageUdid, h.f.clock.now().addDays(-3));
    h.f.setBackups({ sound, damaged, link });
    h.show();
    const QStringList rowMenu { localized(u"backup.showInFinder"), localized(u"backup.check"),
        localized(u"backup.preserve"), localized(u"backup.deleteBackup") };
    const struct
    {
        const BackupRecord &record;
        QString reason;
    } cases[] = {
        { damaged, localized(u"backup.row.damagedClosed") },
        { link, localized(u"backup.row.linkClosed") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.record.id.toStdString());
        QQuickItem *row = h.find(QStringLiteral("backupRow-") + c.record.id);
        ASSERT_NE(row, nullptr);
        QTest::mouseMove(h.window, centreOf(row));
        h.settle();
        ASSERT_TRUE(row->property("active").toBool());
        EXPECT_EQ(findShownItem(row, QStringLiteral("browseButton")), nullptr);
        EXPECT_EQ(findShownItem(row, QStringLiteral("restoreButton")), nullptr);
        QQuickItem *closed = findShownItem(row, QStringLiteral("rowClosed"));
        ASSERT_NE(closed, nullptr);
        EXPECT_EQ(closed->property("text").toString(), c.reason);

        h.click(row, Qt::RightButton, centreOf(findShownItem(row, QStringLiteral("rowTitle"))));
        EXPECT_EQ(menuTitles(h.f.presenter), rowMenu) << "no browse or restore in the menu";
        h.f.presenter.dismissMenuCard();
        h.settle();

        QAccessibleInterface *rowElement = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(rowElement, nullptr);
        EXPECT_EQ(rowElement->text(QAccessible::Description), c.reason);
        for (int i = 0; i < rowElement->childCount(); ++i) {
            QAccessibleInterface *child = rowElement->child(i);
            EXPECT_FALSE(child && child->actionInterface()
                && child->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction())
                && (child->text(QAccessible::Name) == localized(u"backupBrowse.open")
                    || child->text(QAccessible::Name) == row->property("restoreTitle").toString()))
                << "no browse or restore action for assistive tools";
        }

        // A call that still names the row (a stale binding) opens nothing.
        h.f.page->browse(c.record.id);
        h.f.page->restore(c.record.id);
        h.settle();
        EXPECT_TRUE(h.f.browsed.isEmpty());
        EXPECT_FALSE(h.f.presenter.hasDialog());
    }

    // The sound row beside them still offers both.
    QQuickItem *row = h.find(QStringLiteral("backupRow-") + sound.id);
    ASSERT_NE(row, nullptr);
    QTest::mouseMove(h.window, centreOf(row));
    h.settle();
    EXPECT_EQ(findShownItem(row, QStringLiteral("rowClosed")), nullptr);
    h.click(findShownItem(row, QStringLiteral("browseButton")));
    EXPECT_EQ(h.f.browsed.size(), 1);

    // The damaged one is deleted from its menu as any other.
    QQuickItem *damagedRow = h.find(QStringLiteral("backupRow-") + damaged.id);
    h.click(damagedRow, Qt::RightButton, centreOf(findShownItem(damagedRow, QStringLiteral("rowTitle"))));
    h.click(h.menuRow(localized(u"backup.deleteBackup")));
    EXPECT_TRUE(h.f.presenter.hasDialog()) << "delete asks first";
    h.expectQuiet();
}
