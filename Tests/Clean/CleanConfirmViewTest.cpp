// SPDX-License-Identifier: GPL-3.0-or-later
// The clean confirmation through the page's window: the rows and the
// paragraphs the dialog shows, in their order, and a confirmation that
// starts nothing once another phone or connection has come.
#include "CleanViewRig.h"

#include <QQmlComponent>

#include <algorithm>

namespace CleanPageViews {

namespace {

// Joins a row's title to its value, both in the expected rows and in those read back from the
// dialog, so that a row is compared as one string.
const QString sep = QStringLiteral(": ");

// Takes what follows the last slash, so "/tmp/abc" gives "abc". A path that ends in a slash gives
// an empty string, because section counts empty parts.
QString name(const QString &path)
{
    return path.section(QLatin1Char('/'), -1);
}

// The page inside the window's menu-card host, so its dialog is drawn and
// answers the pointer.
struct HostedClean
{
    // Declared before root and so destroyed after it: the harness whose engine made the page is
    // still there while the page is taken down.
    ViewHarness harness;
    std::unique_ptr<QObject> root;
    // Not owned. It stays null when the QML fails to build, and the tests assert on it before they
    // click, since a failure recorded in the constructor does not stop them.
    QQuickWindow *window = nullptr;

    explicit HostedClean(PageRig &rig)
    {
        rig.presenter.reduceMotion = [] { return true; };
        // Runs the step inside the call and ignores the delay, so a test never waits on a timer to
        // see the dialog open or close.
        rig.presenter.schedule = [](int, std::function<void()> step) { step(); };
        // The presenter is part of the rig. Explicit C++ ownership keeps the QML engine's garbage
        // collector from deleting it.
        QQmlEngine::setObjectOwnership(&rig.presenter, QQmlEngine::CppOwnership);
        QQmlComponent component(&harness.engine());
        // The two required properties must arrive with the creation call below, or the component
        // does not build. They go through the host's id because inside CleanView a bare "page"
        // would name CleanView's own property.
        component.setData(R"(
            import QtQuick
            import Qivo.DesignSystem
            import Qivo.Dashboard
            import Qivo.Clean
            MenuCardHost {
                id: host
                required property CleanPageModel page
                required property DashboardModel dashboard
                CleanView { anchors.fill: parent; page: host.page; dashboard: host.dashboard }
            }
        )",
            QUrl(QStringLiteral("qrc:/qivo-test/CleanHost.qml")));
        root.reset(component.createWithInitialProperties(
            { { QStringLiteral("presenter"), QVariant::fromValue(&rig.presenter) },
                { QStringLiteral("page"), QVariant::fromValue(rig.page.get()) },
                { QStringLiteral("dashboard"), QVariant::fromValue(&rig.dashboard) } }));
        if (!root) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // An item has a window only once it has been placed in one, so the render has to come
        // before window() is read.
        harness.render(root.get(), QSize(1280, 820));
        window = qobject_cast<QQuickItem *>(root.get())->window();
        window->show();
        ViewHarness::settle();
    }
    QQuickItem *item() const { return qobject_cast<QQuickItem *>(root.get()); }
    // The shown texts of the items of that name, top to bottom.
    QStringList texts(const char *objectName) const
    {
        // collect returns the items in tree order. Sorting by the y in the scene makes items with
        // different parents comparable, and the stable sort keeps the tree order for items at the
        // same height.
        QList<QQuickItem *> found;
        collect(item(), QString::fromLatin1(objectName), found);
        std::stable_sort(found.begin(), found.end(),
            [](QQuickItem *a, QQuickItem *b) { return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y(); });
        QStringList list;
        for (QQuickItem *each : found)
            list << each->property("text").toString();
        return list;
    }
    static void collect(QQuickItem *under, const QString &objectName, QList<QQuickItem *> &found)
    {
        // Stops at a hidden item with its whole subtree, so texts that are in the tree but not
        // shown stay out of the lists. Opacity plays no part in isVisible.
        if (!under || !under->isVisible())
            return;
        if (under->objectName() == objectName)
            found.append(under);
        for (QQuickItem *child : under->childItems())
            collect(child, objectName, found);
    }
};

} // namespace

// What the dialog says for each kind of run: its title, its rows in order
// (logs, duplicates, moved media) and its paragraphs in order.
TEST(CleanConfirmView, TheDialogShowsItsRowsAndParagraphsInOrder)
{
    const QString logBytes = CleanModel::byteText(40'000);
    const QString duplicateBytes = CleanModel::byteText(2 * 3'100'000);
    // 5 × 2,400,000 + 10 × 310,000 makes 15,100,000 bytes. The expected texts use the model's own
    // formatter, so the test checks the sums and not how a size is written.
    const QString movedBytes = CleanModel::byteText(5 * 2'400'000 + 10 * 310'000);
    struct Case
    {
        const char *name;
        // Applied to a new rig before the page is refreshed and hosted, so a case states just what
        // differs from the rig's starting state.
        std::function<void(PageRig &)> arrange;
        QString title;
        QStringList rows; // "title: value"
        QStringList paragraphs;
    };
    // The first case has a syncing library and still expects no iCloud paragraph, as no media is
    // to be deleted. The second leaves the sync setting alone and does expect one. Titles carry
    // the sum of the rows: 40,000 + 6,200,000 for logs and duplicates, and 21,340,000 once the
    // 15,100,000 bytes to move are added.
    const QList<Case> cases {
        { "crash logs alone",
            [](PageRig &r) {
                r.media.duplicates.clear();
                r.media.icloud = true;
            },
            localized(u"clean.confirmTitle", logBytes), { localized(u"clean.logs") + sep + logBytes },
            { localized(u"clean.logs.confirmMessage") } },
        { "duplicates on a library that syncs, one of them shared", [](PageRig &r) { r.media.shared = { photo(3) }; },
            localized(u"clean.confirmTitle", CleanModel::byteText(40'000 + 2 * 3'100'000)),
            { localized(u"clean.logs") + sep + logBytes, localized(u"clean.duplicates") + sep + duplicateBytes },
            { localized(u"clean.confirmDuplicates"), localized(u"media.deleteSharedNote", 1),
                localized(u"clean.confirmICloud") } },
        { "the library has not said whether it syncs", [](PageRig &r) { r.media.icloud = std::nullopt; },
            localized(u"clean.confirmTitle", CleanModel::byteText(40'000 + 2 * 3'100'000)),
            { localized(u"clean.logs") + sep + logBytes, localized(u"clean.duplicates") + sep + duplicateBytes },
            { localized(u"clean.confirmDuplicates"), localized(u"clean.confirmICloud.unknown") } },
        { "a library that does not sync", [](PageRig &r) { r.media.icloud = false; },
            localized(u"clean.confirmTitle", CleanModel::byteText(40'000 + 2 * 3'100'000)),
            { localized(u"clean.logs") + sep + logBytes, localized(u"clean.duplicates") + sep + duplicateBytes },
            { localized(u"clean.confirmDuplicates") } },
        { "screenshots to move, one held by the library",
            [](PageRig &r) {
                // The move row needs ticked screenshots as well as a folder to move them to. The
                // held note takes the number 1 from the single path listed here, just as the
                // shared note takes it from the one photo.
                r.model.setCleanMoveFolder(r.folder.path());
                r.page->setAll(CleanModel::rawValue(Kind::Screenshots), true);
                r.media.heldByLibrary = { QStringLiteral("/DCIM/100APPLE/IMG_11.PNG") };
            },
            localized(
                u"clean.confirmTitle", CleanModel::byteText(40'000 + 2 * 3'100'000 + 5 * 2'400'000 + 10 * 310'000)),
            { localized(u"clean.logs") + sep + logBytes, localized(u"clean.duplicates") + sep + duplicateBytes,
                localized(u"clean.section.move") + sep + movedBytes },
            { localized(u"clean.confirmDuplicates"), QString() /* the move, with the folder's name */,
                localized(u"media.deleteHeldNote", 1), localized(u"clean.confirmICloud") } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageRig rig;
        c.arrange(rig);
        // arrange writes straight into the fakes and the model, so the refresh follows it and the
        // view is then built on a page that knows the arranged state.
        rig.page->refresh();
        HostedClean hosted(rig);
        ASSERT_TRUE(hosted.window) << hosted.harness.warnings().join(u'\n').toStdString();
        click(hosted.item(), QStringLiteral("cleanRun"));
        ASSERT_TRUE(rig.presenter.hasDialog());
        // The picture is chosen by the start of the case's name, so renaming that case would end
        // the picture without failing the test.
        if (QByteArray(c.name).startsWith("screenshots"))
            keepPicture(hosted.window->grabWindow(), QStringLiteral("clean-confirm-move.png"));
        // The folder belongs to the rig made in this turn of the loop, so its name cannot stand in
        // the table. The empty string there marks the place, and this copy is filled in.
        QStringList paragraphs = c.paragraphs;
        for (QString &p : paragraphs)
            if (p.isEmpty())
                p = localized(u"clean.confirmMove", name(rig.folder.path()));
        // Comparing with a list of one also fails when no title, or a second one, is shown.
        EXPECT_EQ(hosted.texts("dialogTitle"), QStringList { c.title });
        const QStringList titles = hosted.texts("dialogItemTitle");
        const QStringList values = hosted.texts("dialogItemValue");
        // The loop below reads values by the index of titles, so unequal lengths have to end the
        // test here.
        ASSERT_EQ(titles.size(), values.size());
        QStringList rows;
        for (qsizetype i = 0; i < titles.size(); ++i)
            rows << titles.at(i) + sep + values.at(i);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(hosted.texts("dialogParagraph"), paragraphs);
        EXPECT_TRUE(hosted.harness.warnings().isEmpty()) << hosted.harness.warnings().join(u'\n').toStdString();
    }
}

// The dialog is answered for the phone and connection it was shown for:
// once another phone, no phone or a new connection has come, Clean starts
// nothing; for the same phone it starts the run.
TEST(CleanConfirmView, ConfirmingAfterAPhoneChangeStartsNothing)
{
    struct Case
    {
        const char *name;
        // Called while the dialog is open, between showing it and confirming it.
        std::function<void(PageRig &)> change;
        bool runs;
    };
    const QList<Case> cases {
        { "the same phone", [](PageRig &) {}, true },
        { "another phone",
            [](PageRig &r) {
                // Just the identifier differs and the rig's connection stays as it was, so the
                // change of phone alone has to stop the run. The last case is the reverse: the
                // device stays and the connection gets a new id.
                DeviceStates::Connected other;
                other.device.info.udid = QStringLiteral("B");
                r.device = other;
            },
            false },
        { "the phone gone", [](PageRig &r) { r.device = DeviceStates::Disconnected {}; }, false },
        { "the same phone on a new connection", [](PageRig &r) { r.connection = QUuid::createUuid(); }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageRig rig;
        rig.page->refresh();
        HostedClean hosted(rig);
        ASSERT_TRUE(hosted.window);
        click(hosted.item(), QStringLiteral("cleanRun"));
        ASSERT_TRUE(rig.presenter.hasDialog());
        // The page is not refreshed after the change, so the check has to happen when the dialog
        // is confirmed.
        c.change(rig);
        click(hosted.item(), QStringLiteral("dialogPrimaryButton"));
        // The dialog closes in every case, also when the confirmation starts nothing.
        EXPECT_FALSE(rig.presenter.hasDialog());
        // Handles the events already posted, so a run that starts by way of the event loop shows
        // in the checks below.
        QCoreApplication::processEvents();
        // Compared with Idle and not with Running, because a run that has already ended by now
        // counts as started too.
        EXPECT_EQ(rig.model.run().kind() != DesignSystem::OperationPhase::Kind::Idle, c.runs)
            << int(rig.model.run().kind());
        EXPECT_EQ(rig.logs.clearCalls > 0, c.runs) << "the crash logs are cleared only by a run";
    }
}

} // namespace CleanPageViews
