// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppsPageFixture.h"
#include "Device/DeviceErrorText.h"

#include "Apps/Page/HomeScreenPreviewPair.h"
#include "Device/DeviceAppearance.h"
#include "MessageCatcher.h"
#include "Platform/Text/Localized.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QAccessible>
#include <QBuffer>
#include <QDir>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qivo;
using namespace QivoTest;

namespace {

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
void keep(const QImage &image, const QString &name)
{
    // An unset variable reads as an empty string, so an ordinary run writes no pictures. The
    // result of save is not looked at, and the folder is not created here, so a folder that does
    // not exist leaves the test's outcome as it was.
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// Draws a filled square with a lighter disc in the middle half of each side and returns it encoded
// as PNG. At the default 60 by 60 the disc's box runs from 15 to 45 both ways.
QByteArray iconPNG(QColor color, QSize size = QSize(60, 60))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.setBrush(color.lighter(150));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(size.width() * 0.25, size.height() * 0.25, size.width() * 0.5, size.height() * 0.5));
    // The painter has to let go of the image before it is encoded, so it is ended here and not
    // left to its destructor, which would run after the save.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Six apps that differ in the ways the tests need, found again by ID: app0 is Maps and shares
// files, app2 is Weather, app3 has no icon and app4 is not from the App Store. Changing the order
// or the parity rules below moves these traits to other IDs and breaks tests that name them.
QList<InstalledApp> listed()
{
    const QColor colors[] = { QColor(0x3b82f6), QColor(0x22c55e), QColor(0xf97316), QColor(0xa855f7), QColor(0xef4444),
        QColor(0x14b8a6) };
    const char *names[] = { "Maps", "Notes", "Weather", "Podcasts", "Chess Club", "Translate" };
    QList<InstalledApp> apps;
    for (int i = 0; i < 6; ++i) {
        // Both sizes fall as i grows, by integer division: the first goes from 900,000,000 for
        // app0 to 150,000,000 for app5, the second from 60,000,000 to 17,142,857. No two apps
        // share a size, so an order by size has no ties.
        InstalledApp a = app(QStringLiteral("com.example.app%1").arg(i), QString::fromLatin1(names[i]),
            qint64(900'000'000) / (i + 1), qint64(120'000'000) / (i + 2));
        // For i = 2 this gives version 3.6, and the next line gives build 102.
        a.version = QStringLiteral("%1.%2").arg(i + 1).arg(i * 3);
        a.build = QStringLiteral("%1").arg(100 + i);
        a.developer = QStringLiteral("Example Studio %1").arg(i);
        a.category = QStringLiteral("Productivity");
        a.minimumOS = QStringLiteral("16.0");
        // The update day falls from 20 to 15 February while the download day below rises from 1 to
        // 6 May, so the two dates order the apps in opposite ways.
        a.updatedAt = QDateTime(QDate(2026, 2, 20 - i), QTime(9, 0));
        a.firstDownloadedAt = QDateTime(QDate(2023, 5, 1 + i), QTime(9, 0));
        a.account = QStringLiteral("me@example.com");
        a.storefront = QStringLiteral("US");
        // Even indexes share files: app0, app2 and app4. The pointer test expects the View Files
        // entry in the menu of app0 and depends on this.
        a.sharesFiles = i % 2 == 0;
        if (i != 3) // one without an icon: the letter placeholder
            a.iconData = iconPNG(colors[i]);
        apps.append(a);
    }
    apps[4].isFromAppStore = false;
    return apps;
}

// Builds a page whose apps are rotated by offset, with a dock that stays the same. page(20, 0)
// starts with app0, while page(20, 7) starts with app7 and wraps round to end with app6, so both
// hold the same apps in different places. A count of zero gives an empty page, since the loop that
// takes the remainder never runs.
HomeScreen page(int count, int offset)
{
    HomeScreen screen;
    for (int i = 0; i < count; ++i) {
        HomeScreen::Item item;
        item.id = QStringLiteral("com.example.app%1").arg((i + offset) % count);
        item.name = QStringLiteral("App %1").arg((i + offset) % count);
        // The colour follows the app's number and not its place, so an app keeps its colour when
        // the rotation moves it. The remainder keeps the hue below 360: app 15 gives 375, which
        // becomes 15.
        item.kind = HomeScreen::App { iconPNG(QColor::fromHsv(((i + offset) % count) * 25 % 360, 160, 220)) };
        screen.page.append(item);
    }
    // Dock items have IDs of their own, so they cannot be mistaken for the page's apps. Their hues
    // are 0, 80, 160 and 240.
    for (int i = 0; i < 4; ++i) {
        HomeScreen::Item item;
        item.id = QStringLiteral("dock%1").arg(i);
        item.name = QStringLiteral("Dock %1").arg(i);
        item.kind = HomeScreen::App { iconPNG(QColor::fromHsv(i * 80, 120, 200)) };
        screen.dock.append(item);
    }
    // A fixed number that does not follow count; just one page is filled in.
    screen.pageCount = 3;
    return screen;
}

// Walks the tree depth first, a parent's text before its children's, and appends what it finds.
// The item must not be null.
void collectTexts(QQuickItem *item, QStringList &texts)
{
    // isVisible already takes the ancestors into account, so a hidden item ends the walk for its
    // whole subtree. Text that is loaded but not shown therefore cannot satisfy a test.
    if (!item->isVisible())
        return;
    // The class behind QML's Text is private to Qt Quick, so it is recognised by its class name
    // and read through the property system. inherits also accepts types derived from it.
    if (item->inherits("QQuickText"))
        texts.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// The page's list view inside the window's menu-card host, as the
// application shows it.
struct HostedPage
{
    // The order of these three members matters. They are destroyed from the last to the first: the
    // QML host goes while the engine in the harness still exists, and both go before the presenter
    // and the page that the host's bindings point to.
    PageUnderTest t;
    ViewHarness harness;
    std::unique_ptr<QObject> host;

    // A constructor cannot use the ASSERT macros, which return from the function. A failure is
    // recorded and host stays null instead, so a test has to check host before it uses anything
    // else here.
    HostedPage()
    {
        // The buttons reach the presenter through a call that would hand an
        // object without a parent to the JavaScript heap.
        QQmlEngine::setObjectOwnership(&t.presenter, QQmlEngine::CppOwnership);
        QQmlComponent component(&harness.engine());
        component.setData(R"(
            import QtQuick
            import Qivo.DesignSystem
            import Qivo.Apps.Page
            MenuCardHost {
                id: host
                required property AppsPageModel page
                Rectangle { anchors.fill: parent; color: DesignTokens.canvas }
                AppsView { objectName: "appsView"; anchors.fill: parent; model: host.page }
            }
        )",
            QUrl(QStringLiteral("qrc:/qivo-test/AppsHost.qml")));
        // Errors in the QML text itself and imports that do not resolve show up here, before an
        // object is made.
        if (component.isError()) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The page property is declared required, so it must have its value at creation; setting
        // it afterwards would be too late and creation would fail. Both pointers are borrowed: t
        // keeps ownership.
        host.reset(
            component.createWithInitialProperties({ { QStringLiteral("presenter"), QVariant::fromValue(&t.presenter) },
                { QStringLiteral("page"), QVariant::fromValue(t.page.get()) } }));
        // A component that compiled can still fail to create its object, for example when a
        // required property was not given, and then returns null.
        if (!host) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The assignment is evaluated in the host's own context, where the DesignTokens import
        // resolves. With motion reduced, a picture does not depend on how far an animation has
        // got. The footer test at the end turns it off again for its own purpose.
        QQmlExpression(qmlContext(host.get()), host.get(), QStringLiteral("DesignTokens.reduceMotion = true"))
            .evaluate();
    }
    // Null when the constructor failed, as qobject_cast passes null through.
    QQuickItem *root() const { return qobject_cast<QQuickItem *>(host.get()); }
    // Renders the host at the given size and hands the picture to keep. Tests also call it for its
    // effect on the scene, before they look up items or texts, even when no picture is being kept.
    QImage render(const char *name, QSize size = QSize(1100, 720))
    {
        const QImage image = harness.render(host.get(), size);
        keep(image, QString::fromLatin1(name));
        return image;
    }
    // Starts at the host and not at the list view, so the texts of dialogs and notices shown over
    // the page are included. Checks with contains compare whole strings, not parts of them.
    QStringList texts() const
    {
        QStringList list;
        collectTexts(root(), list);
        return list;
    }
    bool shows(const char *name) const { return findShownItem(root(), QString::fromLatin1(name)) != nullptr; }
};

} // namespace

TEST(AppsPageView, ListRowsExpandedDetailsAndFooter)
{
    // Declared before the page so that it is already there while the QML loads and is still there
    // when the page is torn down.
    MessageCatcher messages;
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    hosted.t.shownWith(listed());
    hosted.render("apps-list.png");
    EXPECT_TRUE(hosted.shows("appsHeader"));
    EXPECT_TRUE(hosted.shows("appRow-com.example.app0"));
    // Nothing is ticked yet, so there is no footer. The same lookup has to succeed after the two
    // ticks below.
    EXPECT_FALSE(hosted.shows("appsFooter"));
    EXPECT_TRUE(hosted.texts().contains(QStringLiteral("Maps")));

    // Four changes share one picture: Notes is unfolded, Maps and Weather are ticked, which brings
    // the footer, and app5 is being removed while app4 waits, which brings a badge.
    hosted.t.page->toggleExpanded(QStringLiteral("com.example.app1"));
    hosted.t.page->toggleSelection(QStringLiteral("com.example.app0"));
    hosted.t.page->toggleSelection(QStringLiteral("com.example.app2"));
    hosted.t.apps->setUninstalling({ QStringLiteral("com.example.app5") }, { QStringLiteral("com.example.app4") });
    hosted.render("apps-expanded-footer.png");
    EXPECT_TRUE(hosted.shows("appDetails"));
    EXPECT_TRUE(hosted.shows("appsFooter"));
    EXPECT_TRUE(hosted.shows("appBadge"));
    // The footer's button ends at the margin the header and the rows keep.
    const auto rightEdge = [&](const char *name) {
        // Edges are compared in scene coordinates because the header and the footer's button have
        // different parents. A missing item gives -1, which the check of the header below turns
        // into a failure and not into two equal edges.
        QQuickItem *item = findShownItem(hosted.root(), QString::fromLatin1(name));
        return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).right() : -1.0;
    };
    ASSERT_GT(rightEdge("appsHeader"), 0);
    EXPECT_DOUBLE_EQ(rightEdge("footerUninstall"), rightEdge("appsHeader"));
    const QStringList texts = hosted.texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("com.example.app1"))) << "the bundle ID closes the details";
    // The count is the two rows ticked above, app0 and app2.
    EXPECT_TRUE(texts.contains(localized(u"footer.selectedCount", qint64(2))));
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}

TEST(AppsPageView, HeaderButtonsOpenTheirMenusAtThemselves)
{
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    hosted.t.shownWith(listed());
    hosted.render("apps-header.png");
    for (const char *name : { "sortMenuButton", "homeScreenMenuButton" }) {
        SCOPED_TRACE(name);
        QQuickItem *button = findShownItem(hosted.root(), QString::fromLatin1(name));
        ASSERT_NE(button, nullptr);
        // Emits the button's clicked signal by name, with no pointer event. The anchor must
        // therefore come from the button itself, which the Control kind below confirms; the
        // pointer test further down expects an anchor at a point instead.
        QMetaObject::invokeMethod(button, "clicked");
        ViewHarness::settle();
        EXPECT_TRUE(hosted.t.presenter.hasMenu());
        ASSERT_TRUE(hosted.t.presenter.request().has_value());
        EXPECT_EQ(hosted.t.presenter.request()->anchor.kind, DesignSystem::MenuCardAnchor::Kind::Control);
        // name is a plain character pointer, so one side is made a std::string to compare the
        // characters and not the addresses.
        hosted.render(name == std::string("sortMenuButton") ? "apps-sort-menu.png" : "apps-home-screen-menu.png");
        // Without this the first button's menu would still be open in the second round, and
        // hasMenu would hold even if the second button did nothing.
        hosted.t.presenter.dismissMenuCard();
    }
}

TEST(AppsPageView, UninstallDialogAndNotSupportedNotice)
{
    MessageCatcher messages;
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    hosted.t.shownWith(listed());
    hosted.t.page->toggleSelection(QStringLiteral("com.example.app0"));
    hosted.render("apps-before-dialog.png");
    hosted.t.page->confirmUninstall(QStringLiteral("com.example.app0"));
    hosted.t.settle();
    hosted.render("apps-uninstall-dialog.png");
    EXPECT_TRUE(hosted.texts().contains(localized(u"apps.uninstallTitle", QStringLiteral("Maps"))));
    // Closes the first dialog by its ID, so that the confirmation further down answers the home
    // screen question and not the uninstall.
    hosted.t.presenter.dismissDialog(hosted.t.dialog()->id);

    // The same twenty apps before and after, rotated by seven, so the preview shows a real change.
    // A preview without its second page counts as unchanged and cannot be applied, as the preview
    // pair test below shows.
    HomeScreenPreview preview { page(20, 0), page(20, 7) };
    hosted.t.phone.previewAnswer = preview;
    // The version given here is the one that has to turn up in the notice's text. Both answers are
    // set before the change is asked for.
    hosted.t.phone.homeResult = { HomeScreenLayout::Outcome::NotSupported, QStringLiteral("18.2") };
    hosted.t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
    hosted.t.confirm();
    hosted.render("apps-not-supported.png");
    EXPECT_TRUE(hosted.texts().contains(localized(u"homeScreen.notSupported", QStringLiteral("18.2"))));
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

// A change of the home screen that failed says why in the notice the
// window shows, for each cause the phone or the check gives.
TEST(AppsPageView, AFailedHomeScreenChangeSaysWhy)
{
    using Kind = DeviceError::Kind;
    const DeviceError causes[] = { deviceError(Kind::Locked, QStringLiteral("lockdownd")),
        deviceError(Kind::NotTrusted, QStringLiteral("lockdownd")),
        deviceError(Kind::NoDevice, QStringLiteral("idevice_new")),
        deviceError(Kind::Timeout, QStringLiteral("sbservices_set_icon_state")),
        deviceError(Kind::InvalidReply, QStringLiteral("icon state check")) };
    // Each cause gets a page of its own, so a notice left from the round before cannot satisfy the
    // check.
    for (const DeviceError &cause : causes) {
        SCOPED_TRACE(describe(cause).toStdString());
        MessageCatcher messages;
        HostedPage hosted;
        ASSERT_NE(hosted.host, nullptr);
        hosted.t.shownWith(listed());
        hosted.t.phone.previewAnswer = HomeScreenPreview { page(20, 0), page(20, 7) };
        // The middle field carries the version in the not-supported case above and stays empty for
        // a failure, which brings its cause instead.
        hosted.t.phone.homeResult = { HomeScreenLayout::Outcome::Failed, {}, cause };
        hosted.t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
        hosted.t.confirm();
        hosted.render("apps-change-failed.png");
        const QString why = failureText(localized(u"homeScreen.failed"), cause);
        // Guards the next check: if failureText dropped the cause, the bare sentence would be
        // expected and found, and the test would pass without the cause being told.
        EXPECT_NE(why, localized(u"homeScreen.failed")) << "the cause is told";
        EXPECT_TRUE(hosted.texts().contains(why)) << qPrintable(hosted.texts().join(u'|'));
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

namespace {

// The causes a home screen read meets: unplugged, locked, the phone's own
// error with its code, a reply that cannot be read.
QList<DeviceError> readCauses()
{
    using Kind = DeviceError::Kind;
    DeviceError refused = deviceError(Kind::ServiceUnavailable, QStringLiteral("sbservices_client_start_service"));
    // The error is built first and given its code afterwards, so this one cause carries a number
    // along with its kind and call.
    refused.code = -5;
    return { deviceError(Kind::NoDevice, QStringLiteral("idevice_new")),
        deviceError(Kind::Locked, QStringLiteral("lockdownd")), refused,
        deviceError(Kind::InvalidReply, QStringLiteral("sbservices_get_icon_state"), QStringLiteral("not UTF-8")) };
}

} // namespace

// A preview the phone could not give says why in the confirmation, and
// Apply stays off.
TEST(AppsPageView, APreviewThatCannotBeReadSaysWhy)
{
    for (const DeviceError &cause : readCauses()) {
        SCOPED_TRACE(describe(cause).toStdString());
        MessageCatcher messages;
        HostedPage hosted;
        ASSERT_NE(hosted.host, nullptr);
        hosted.t.shownWith(listed());
        hosted.t.phone.previewError = cause;
        // The dialog is not confirmed here, unlike in the tests of failed changes. It has to stay
        // open so that its preview line and its primary button can be looked at.
        hosted.t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
        hosted.t.settle();
        hosted.render("apps-preview-failed.png");
        const QString why = failureText(localized(u"homeScreen.preview.failed"), cause);
        EXPECT_NE(why, localized(u"homeScreen.preview.failed")) << "the cause is told";
        EXPECT_TRUE(hosted.shows("previewLine"));
        EXPECT_TRUE(hosted.texts().contains(why)) << qPrintable(hosted.texts().join(u'|'));
        // An assertion and not an expectation, because the next line follows the pointer.
        ASSERT_NE(hosted.t.dialog(), nullptr);
        EXPECT_FALSE(hosted.t.dialog()->isPrimaryEnabled());
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

// A layout that was not saved says why: the phone's cause, or that this
// computer could not write the file.
TEST(AppsPageView, ALayoutThatWasNotSavedSaysWhy)
{
    struct Case
    {
        std::string name;
        // Takes either a DeviceError or NotStored, which lets one loop cover both sorts of
        // failure.
        HomeScreenLayout::SaveResult failure;
        QString expected;
    };
    QList<Case> cases;
    // Makes four cases from the read causes, whose text is the one the failed preview uses too;
    // the line after adds a fifth, whose text has no device cause.
    for (const DeviceError &cause : readCauses())
        cases.append(
            { describe(cause).toStdString(), cause, failureText(localized(u"homeScreen.preview.failed"), cause) });
    cases.append({ "not stored", HomeScreenLayout::NotStored {}, localized(u"homeScreen.saveNotStored") });
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the page, so the folder is removed only after the page that was given
        // its path is gone.
        QTemporaryDir folder;
        MessageCatcher messages;
        HostedPage hosted;
        ASSERT_NE(hosted.host, nullptr);
        hosted.t.shownWith(listed());
        hosted.t.phone.savedFolder = folder.path();
        hosted.t.phone.saveFails = true;
        hosted.t.phone.saveFailure = c.failure;
        hosted.t.page->presentSaveLayoutDialog();
        // Answers the dialog with a name for the layout, so that the save is really tried and can
        // fail.
        hosted.t.confirm(QStringLiteral("Work"));
        hosted.render("apps-save-failed.png");
        const QStringList texts = hosted.texts();
        EXPECT_TRUE(texts.contains(localized(u"homeScreen.saveFailedTitle")));
        EXPECT_TRUE(texts.contains(c.expected)) << qPrintable(texts.join(u'|'));
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

// When the phone took the write and only the check after it failed, the
// notice does not claim the home screen was left as it was.
TEST(AppsPageView, AChangeThatCouldNotBeCheckedSaysTheScreenMayHaveChanged)
{
    const DeviceError causes[] = { deviceError(DeviceError::Kind::NoDevice, QStringLiteral("idevice_new")),
        deviceError(DeviceError::Kind::InvalidReply, QStringLiteral("icon state check")) };
    for (const DeviceError &cause : causes) {
        SCOPED_TRACE(describe(cause).toStdString());
        MessageCatcher messages;
        HostedPage hosted;
        ASSERT_NE(hosted.host, nullptr);
        hosted.t.shownWith(listed());
        hosted.t.phone.previewAnswer = HomeScreenPreview { page(20, 0), page(20, 7) };
        // The last field makes the difference from the failed change above: it says that the phone
        // had taken the write before the check failed, and it selects the other title and text.
        hosted.t.phone.homeResult = { HomeScreenLayout::Outcome::Failed, {}, cause, true };
        hosted.t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
        hosted.t.confirm();
        hosted.render("apps-change-unconfirmed.png");
        const QStringList texts = hosted.texts();
        EXPECT_TRUE(texts.contains(localized(u"homeScreen.failedUnconfirmedTitle"))) << qPrintable(texts.join(u'|'));
        EXPECT_TRUE(texts.contains(failureText(localized(u"homeScreen.failedUnconfirmed"), cause)))
            << qPrintable(texts.join(u'|'));
        // The title of a plain failure must be absent, not merely joined by the new one.
        EXPECT_FALSE(texts.contains(localized(u"homeScreen.failedTitle")));
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

TEST(AppsPageView, BeforeAndAfterConfirmation)
{
    MessageCatcher messages;
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    hosted.t.shownWith(listed());
    HomeScreenPreview preview { page(20, 0), page(20, 7) };
    hosted.t.phone.previewAnswer = preview;
    hosted.t.page->confirmHomeScreenChange(HomeScreenLayout::SortByName {});
    // Rendered before settle on purpose: the answer has not arrived yet, so this is the moment
    // when the loading state can be seen. Settling first would go straight to the pictures.
    hosted.render("apps-preview-loading.png");
    EXPECT_TRUE(hosted.shows("previewLoading"));
    hosted.t.settle();
    hosted.render("apps-preview-pair.png");
    EXPECT_TRUE(hosted.shows("previewPictures"));
    const QStringList texts = hosted.texts();
    EXPECT_TRUE(texts.contains(localized(u"homeScreen.preview.now")));
    EXPECT_TRUE(texts.contains(localized(u"homeScreen.preview.sorted")));
    QQuickItem *pair = findShownItem(hosted.root(), QStringLiteral("previewPair"));
    ASSERT_NE(pair, nullptr);
    // The layout must give the pair at least the height it asks for, or the pictures would be cut
    // off or squeezed.
    EXPECT_GE(pair->height(), hosted.t.page->shownPreview()->minimumHeight());
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
}

TEST(AppsPageView, PreviewPairIsOneHundredFortyPointsWideInThePhonesProportions)
{
    DeviceInfo info;
    info.productType = QStringLiteral("iPhone15,2");
    HomeScreenPreviewPair pair(info, QStringLiteral("After"), QStringLiteral("Same"), false);
    const DeviceGeometry geometry = DeviceAppearance::resolve(info).geometry;
    // The picture includes the frame, so the bezels are added on both axes before the ratio is
    // taken. A frame of 400 by 800 would give a picture 140 wide and 280 high, and a minimum
    // height of 304 with the 24 added below.
    const double w = geometry.screenSize.width() + geometry.bezel.leading + geometry.bezel.trailing;
    const double h = geometry.screenSize.height() + geometry.bezel.top + geometry.bezel.bottom;
    EXPECT_DOUBLE_EQ(pair.pictureWidth(), 140);
    EXPECT_DOUBLE_EQ(pair.pictureHeight(), 140 * h / w);
    EXPECT_DOUBLE_EQ(pair.minimumHeight(), 140 * h / w + 24);

    QSignalSpy changed(&pair, &HomeScreenPreviewPair::contentChanged);
    // The pair starts out loading, so setting that phase again must send no signal.
    pair.load().setPhase(HomeScreenPreviewLoad::Loading {});
    EXPECT_EQ(changed.size(), 0) << "loading while loading redraws nothing";
    // Having no second page means that the order would not change. The phase is set twice with
    // equal content, and the one signal expected shows that the repeat is ignored.
    const HomeScreenPreview same { page(4, 0), std::nullopt };
    pair.load().setPhase(HomeScreenPreviewLoad::Ready { same });
    pair.load().setPhase(HomeScreenPreviewLoad::Ready { same });
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(pair.content(), HomeScreenPreviewPair::Content::Unchanged);
    EXPECT_FALSE(pair.canApply());
}

namespace {

// The shown menu card's action row of that title, as the pointer finds it.
QQuickItem *menuRow(QQuickItem *item, const QString &title)
{
    // Accepts null, which lets a caller pass root() directly. A hidden item ends the search below
    // it, so a closed menu's rows are not found.
    if (!item || !item->isVisible())
        return nullptr;
    // The title alone could match another button. An object without an isDisabled property returns
    // an invalid value, so asking whether it is valid tests that the property exists, not whether
    // it is true.
    if (item->inherits("QQuickAbstractButton") && item->property("title").toString() == title
        && item->property("isDisabled").isValid())
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = menuRow(child, title))
            return found;
    }
    return nullptr;
}

} // namespace

TEST(AppsPageView, TheRowAnswersThePointerAndTheKeysWhereTheUserPoints)
{
    MessageCatcher messages;
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    PageUnderTest &t = hosted.t;
    t.shownWith(listed());
    hosted.render("apps-pointer.png");
    QQuickWindow *window = hosted.root()->window();
    ASSERT_NE(window, nullptr);
    // The clicks and keys below go through the window, so it has to be shown and settled before
    // their points are worked out.
    window->show();
    ViewHarness::settle();

    const QString maps = QStringLiteral("com.example.app0"); // shares files
    QQuickItem *row = findShownItem(hosted.root(), QStringLiteral("appRow-") + maps);
    ASSERT_NE(row, nullptr);
    // Looks the item up and measures it anew on each call, since unfolding the row can move its
    // parts. A missing item is reported by name and gives a null point, because a lambda that
    // returns a value cannot use ASSERT.
    const auto at = [row](const char *name) {
        QQuickItem *item = findShownItem(row, QString::fromLatin1(name));
        EXPECT_NE(item, nullptr) << name;
        return item ? centreOf(item) : QPoint();
    };
    const QStringList menu { localized(u"apps.viewFiles"), localized(u"apps.uninstall") };

    // A right click anywhere on the row opens its menu and nothing else.
    const struct
    {
        const char *name;
        QPoint point;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } menuClicks[] = {
        { "the name", at("appName"), Qt::RightButton, Qt::NoModifier },
        { "the meta line", at("appMeta"), Qt::RightButton, Qt::NoModifier },
        { "the size", at("appSize"), Qt::RightButton, Qt::NoModifier },
        { "the icon", at("appIconButton"), Qt::RightButton, Qt::NoModifier },
        { "the margin", row->mapToScene(QPointF(4, 4)).toPoint(), Qt::RightButton, Qt::NoModifier },
        { "a Control-click on the name", at("appName"), Qt::LeftButton, Qt::ControlModifier },
    };
    // The points in the table were measured once, with the row folded. They stay right because
    // each click must leave the row folded, which the checks in the loop confirm.
    for (const auto &c : menuClicks) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(window, c.button, c.modifiers, c.point);
        ViewHarness::settle();
        ASSERT_TRUE(t.presenter.request().has_value());
        EXPECT_EQ(menuTitles(t.presenter.request()->items), menu);
        // The anchor must equal the very point clicked, so the menu opens under the pointer and
        // not at the item that was hit.
        EXPECT_EQ(t.presenter.request()->anchor, DesignSystem::MenuCardAnchor::pointer(c.point));
        EXPECT_FALSE(t.row(maps)->isExpanded);
        EXPECT_FALSE(t.row(maps)->isSelected);
        EXPECT_TRUE(t.opened.isEmpty());
        // The menu has to be gone before the next click, or that click would land on the menu and
        // not on the row.
        t.presenter.dismissMenuCard();
        ViewHarness::settle();
    }

    // Left clicks reach the row's buttons.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at("appName"));
    // The three left clicks build on one another: the name unfolds the details, the size ticks the
    // row and the icon opens the app.
    EXPECT_TRUE(t.row(maps)->isExpanded);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at("appSize"));
    EXPECT_TRUE(t.row(maps)->isSelected);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at("appIconButton"));
    ASSERT_EQ(t.opened.size(), 1);
    // The app is opened with its ID and the page's connection, once for the single click on the
    // icon.
    EXPECT_EQ(t.opened[0], std::pair(maps, t.connection));
    EXPECT_FALSE(t.presenter.request().has_value());

    // The keyboard: Space on the focused info button folds the details.
    QQuickItem *info = findShownItem(row, QStringLiteral("appInfoButton"));
    info->forceActiveFocus();
    QTest::keyClick(window, Qt::Key_Space);
    // The click on the name left the details open, so finding them folded shows that the key
    // reached the button.
    EXPECT_FALSE(t.row(maps)->isExpanded);

    // The menu's Uninstall, clicked, asks in the dialog.
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, at("appName"));
    ViewHarness::settle();
    hosted.render("apps-row-menu.png");
    // Searched from the root, because the menu is shown by the host and is not a child of the row.
    QQuickItem *uninstall = menuRow(hosted.root(), localized(u"apps.uninstall"));
    ASSERT_NE(uninstall, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(uninstall));
    t.settle();
    ViewHarness::settle();
    EXPECT_EQ(t.dialogTitle(), localized(u"apps.uninstallTitle", QStringLiteral("Maps")));
    t.presenter.dismissDialog(t.dialog()->id);
    ViewHarness::settle();
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}

TEST(AppsPageView, TheInfoButtonOffersUninstallToAssistiveTools)
{
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    hosted.t.shownWith(listed());
    hosted.render("apps-accessible.png");
    const QString maps = QStringLiteral("com.example.app0");
    QQuickItem *row = findShownItem(hosted.root(), QStringLiteral("appRow-") + maps);
    ASSERT_NE(row, nullptr);
    // Yields null both when the button is not found and when it has no accessible interface; the
    // assertion below covers the two.
    QAccessibleInterface *info
        = QAccessible::queryAccessibleInterface(findShownItem(row, QStringLiteral("appInfoButton")));
    ASSERT_NE(info, nullptr);
    QAccessibleInterface *action = nullptr;
    // The action is found among the button's accessible children by its localized name, the way an
    // assistive tool would present it. A child may be null, so it is checked before its text is
    // read.
    for (int i = 0; i < info->childCount(); ++i) {
        if (info->child(i) && info->child(i)->text(QAccessible::Name) == localized(u"apps.uninstall"))
            action = info->child(i);
    }
    ASSERT_NE(action, nullptr) << "the info button's Uninstall action";
    ASSERT_NE(action->actionInterface(), nullptr);
    EXPECT_TRUE(action->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));

    // Offered while the app waits in a selection uninstall too.
    hosted.t.apps->setUninstalling({}, { maps });
    ViewHarness::settle();
    // Presses through the accessible interface with no pointer event. The action found earlier is
    // used again after the app's state changed, so it must still work and lead to the same dialog.
    action->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    hosted.t.settle();
    EXPECT_EQ(hosted.t.dialogTitle(), localized(u"apps.uninstallTitle", QStringLiteral("Maps")));
}

TEST(AppsPageView, AFailedUninstallShowsItsErrorInTheHeaderWithoutABindingLoop)
{
    MessageCatcher messages;
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    PageUnderTest &t = hosted.t;
    // Set before the uninstall is confirmed, so that the removal itself fails. The question is
    // still asked and answered in the usual way.
    t.phone.failRemoval.insert(QStringLiteral("com.example.app2"));
    t.shownWith(listed());
    t.page->confirmUninstall(QStringLiteral("com.example.app2"));
    t.settle();
    t.confirm();
    ViewHarness::settle();
    hosted.render("apps-uninstall-failed.png");
    ASSERT_FALSE(t.page->lastError().isEmpty());
    QQuickItem *error = findShownItem(hosted.root(), QStringLiteral("appsLastError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->property("text").toString(), t.page->lastError());
    // The text property would be right even if the label had been squeezed to no width, so the
    // width is checked as well.
    EXPECT_GT(error->width(), 0);
    QQuickItem *sort = findShownItem(hosted.root(), QStringLiteral("sortMenuButton"));
    // The label's right edge may touch the sort button's left edge but not pass it. Both are taken
    // in scene coordinates, as the items need not share a parent.
    EXPECT_LE(error->mapToScene(QPointF(error->width(), 0)).x(), sort->mapToScene(QPointF(0, 0)).x());
    EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    // Qt reports a binding loop as a warning and carries on, so the loop would show up here and
    // not as a wrong value.
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(u'\n').toStdString();
}

// An uninstall that failed says why, in the words of the one table of
// causes, in the header where the user looks for it. (The list that could
// not be read is shown by the Apps tab: AppsPageWiring.)
TEST(AppsPageView, AFailedUninstallSaysItsCause)
{
    using Kind = DeviceError::Kind;
    const struct
    {
        const char *name;
        Kind kind;
        const char16_t *cause; // none: the kind tells no more than that it failed
    } cases[] = {
        { "locked", Kind::Locked, u"device.error.locked" },
        { "not trusted", Kind::NotTrusted, u"device.error.notTrusted" },
        { "unplugged", Kind::NoDevice, u"device.error.noDevice" },
        { "no answer", Kind::Timeout, u"device.error.timeout" },
        { "no reason", Kind::Failed, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Builds the expected text: the page's sentence, a space and the cause's sentence. For the
        // locked case that is the failed uninstall of Weather followed by device.error.locked;
        // with no cause the sentence stands alone, and the null pointer is never read.
        const auto withCause = [&](const QString &pageText) {
            return c.cause ? pageText + u' ' + localized(QStringView(c.cause)) : pageText;
        };
        HostedPage hosted;
        ASSERT_NE(hosted.host, nullptr);
        PageUnderTest &t = hosted.t;
        t.phone.removalFailure = deviceError(c.kind, QStringLiteral("Uninstall"));
        t.phone.failRemoval.insert(QStringLiteral("com.example.app2"));
        t.shownWith(listed());
        t.page->confirmUninstall(QStringLiteral("com.example.app2"));
        t.settle();
        t.confirm();
        ViewHarness::settle();
        QQuickItem *error = findShownItem(hosted.root(), QStringLiteral("appsLastError"));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->property("text").toString(),
            withCause(localized(u"apps.uninstallFailed", QStringLiteral("Weather"))));
        if (c.kind == Kind::Locked)
            hosted.render("apps-failed-locked.png");
    }
}

// Ticking the lowest row in view brings up the footer; the row stays in
// view above it, also while the footer fades in (reduce motion off).
TEST(AppsPageView, TickingTheLastVisibleRowKeepsItAboveTheFooter)
{
    HostedPage hosted;
    ASSERT_NE(hosted.host, nullptr);
    // The constructor turned reduced motion on. It goes off here so that the footer really fades
    // and the row is checked against a footer that may be on its way in.
    QQmlExpression(
        qmlContext(hosted.host.get()), hosted.host.get(), QStringLiteral("DesignTokens.reduceMotion = false"))
        .evaluate();
    QList<InstalledApp> many;
    // Twenty-four rows are meant to run past the bottom of the list. The IDs are padded to two
    // digits, many00 to many23, and the sizes fall by 1,000,000 a row, so there are no ties.
    for (int i = 0; i < 24; ++i)
        many.append(app(QStringLiteral("com.example.many%1").arg(i, 2, 10, QLatin1Char('0')),
            QStringLiteral("App %1").arg(i), qint64(900'000'000) - i * 1'000'000, 1'000'000));
    hosted.t.shownWith(many);
    hosted.render("apps-many.png");
    QQuickWindow *window = hosted.root()->window();
    ASSERT_NE(window, nullptr);
    window->show();
    ViewHarness::settle();
    QQuickItem *list = findShownItem(hosted.root(), QStringLiteral("appsList"));
    ASSERT_NE(list, nullptr);
    const auto sceneRect
        = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // Measured before the tick, while there is no footer; the check at the end measures the list
    // again.
    const QRectF listRect = sceneRect(list);

    // The lowest row wholly in view.
    QQuickItem *lowest = nullptr;
    // Later matches replace earlier ones, so the last row that ends inside the list wins. This
    // needs the page to show the apps in the order of many. Rows that are not shown give null and
    // are passed over, and half a pixel is allowed for rounding.
    for (int i = 0; i < many.size(); ++i) {
        QQuickItem *row = findShownItem(hosted.root(), QStringLiteral("appRow-") + many[i].id);
        if (row && sceneRect(row).bottom() <= listRect.bottom() + 0.5)
            lowest = row;
    }
    ASSERT_NE(lowest, nullptr);
    QQuickItem *tick = findShownItem(lowest, QStringLiteral("appSelection"));
    ASSERT_NE(tick, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centreOf(tick));
    ViewHarness::settle();
    hosted.t.settle();
    ViewHarness::settle();
    EXPECT_EQ(hosted.t.page->lastTicked(), lowest->property("bundleId").toString());
    ASSERT_TRUE(hosted.t.page->showsFooter());
    // Looked up with findItem and not with findShownItem, since the footer's place matters here
    // even while it is still fading in.
    QQuickItem *footer = findItem(hosted.root(), QStringLiteral("appsFooter"));
    ASSERT_NE(footer, nullptr);
    keep(hosted.harness.render(hosted.host.get(), QSize(1100, 720)), QStringLiteral("apps-ticked-lowest.png"));
    // Where the footer stands (whatever its fade), the ticked row is not.
    const QRectF row = sceneRect(lowest);
    // With the footer's top at 660, a row that ends at 660.4 passes and one that ends at 661
    // fails. The next check covers the other side: the list must not have scrolled the row out at
    // the top.
    EXPECT_LE(row.bottom(), sceneRect(footer).top() + 0.5) << row.bottom() << " under " << sceneRect(footer).top();
    EXPECT_GE(row.top(), sceneRect(list).top() - 0.5);
    QQmlExpression(qmlContext(hosted.host.get()), hosted.host.get(), QStringLiteral("DesignTokens.reduceMotion = true"))
        .evaluate();
}
