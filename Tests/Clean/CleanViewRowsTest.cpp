// SPDX-License-Identifier: GPL-3.0-or-later
// The clean page's rows through its real QML: the apps rows, the how-to
// strips and a row opening in place.
#include "CleanViewRig.h"

namespace CleanPageViews {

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

} // namespace CleanPageViews
