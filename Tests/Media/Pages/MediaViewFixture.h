// SPDX-License-Identifier: GPL-3.0-or-later
// The libraries, page host, wheel and animation clock the tests of the media
// page's view share.
#pragma once

#include "FakeMediaModel.h"

#include "DesignSystem/MenuCard.h"
#include "Media/Pages/MediaGridModel.h"
#include "Media/Pages/MediaPageState.h"
#include "Media/Pages/MediaPhotoViewerModel.h"
#include "Media/PhotoLibrary/MediaThumbnailImages.h"
#include "MessageCatcher.h"
#include "Platform/FileChooser/FallbackFileChooser.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/Localizer.h"
#include "Platform/Time/ManualClock.h"
#include "SteppedAnimations.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace MediaViewTesting {

using namespace Qivo;
using namespace QivoTest;

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
inline void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty() && !name.isEmpty())
        image.save(QDir(folder).filePath(name));
}

// The index picks the colours: the hue is i × 37 modulo 360, so picture 2 runs from hue 74 to 154
// and picture 10 wraps from 370 to 10. Neighbouring pictures are thus easy to tell apart. The fill
// covers the whole image, which is needed because a new QImage of a given size starts
// uninitialised.
inline QImage picture(int i, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 120, 200));
    gradient.setColorAt(1, QColor::fromHsv((i * 37 + 80) % 360, 160, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawEllipse(QPoint(size.width() / 3, size.height() / 3), size.height() / 6, size.height() / 6);
    return image;
}

inline QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 70);
    return bytes;
}

// Builds a repeatable mix by index. Items with i % 4 == 1 are portrait, i % 7 == 3 gives videos
// (3, 10, 17), item 5 alone is of the Other type, and items such as 0 and 18 are double-width at
// 8064 by 3024. Tests pick items by position, so a changed formula changes what items[1] or
// items[2] is.
inline QList<MediaItem> library(int n, bool thumbnails = true)
{
    QList<MediaItem> items;
    for (int i = 0; i < n; ++i) {
        MediaItem item;
        const bool portrait = i % 4 == 1;
        const bool video = i % 7 == 3;
        const bool other = i == 5;
        item.id = QStringLiteral("/DCIM/100APPLE/IMG_%1").arg(i, 4, 10, QLatin1Char('0'));
        item.name = item.id.section(u'/', -1)
            + (other        ? QStringLiteral(".PNG")
                    : video ? QStringLiteral(".MOV")
                            : QStringLiteral(".HEIC"));
        item.id += item.name.right(4);
        // Sizes grow by 137,000 bytes with each index while the dates below go back an hour each,
        // so the list runs from newest to oldest and from smallest to largest at once.
        item.size = 2'000'000 + i * 137'000;
        item.type = other ? MediaItem::MediaType::Other
            : video       ? MediaItem::MediaType::Video
                          : MediaItem::MediaType::Photo;
        item.pixelWidth = portrait ? 3024 : (i % 9 == 0 ? 4032 * 2 : 4032);
        item.pixelHeight = portrait ? 4032 : 3024;
        item.date = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC).addSecs(-3600 * i);
        // Items 10, 21, 32 and so on have no thumbnail even when thumbnails are asked for. The
        // others keep the photo's proportions within 320 by 320: 4032 by 3024 becomes 320 by 240.
        if (thumbnails && i % 11 != 10)
            item.thumbnailData
                = jpeg(picture(i, QSize(item.pixelWidth, item.pixelHeight).scaled(320, 320, Qt::KeepAspectRatio)));
        items.append(item);
    }
    return items;
}

inline void collect(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    // A hidden item ends the search of its whole branch, so nothing inside it is returned. Opacity
    // is not looked at here, unlike in shownTexts.
    if (!item->isVisible())
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collect(child, name, found);
}

inline QList<QQuickItem *> shownItems(QObject *root, const char *name)
{
    QList<QQuickItem *> found;
    if (auto *item = qobject_cast<QQuickItem *>(root))
        collect(item, QString::fromLatin1(name), found);
    return found;
}

inline bool shows(QObject *root, const char *name)
{
    return !shownItems(root, name).isEmpty();
}

inline QStringList shownTexts(QQuickItem *item)
{
    QStringList texts;
    if (!item->isVisible() || item->opacity() == 0)
        return texts;
    // The class is matched by its name because Qt's text item is a private C++ type without a
    // public header.
    if (item->inherits("QQuickText"))
        texts.append(item->property("text").toString());
    for (QQuickItem *child : item->childItems())
        texts.append(shownTexts(child));
    return texts;
}

// The page in a menu-card host with a presenter, as the window hosts it.
struct Page
{
    Page()
    {
        // With motion reduced and each scheduled step run at once, the presenter's menus and
        // dialogs need not be waited for: a step it would put off runs within the call that
        // schedules it.
        presenter.reduceMotion = [] { return true; };
        presenter.schedule = [](int, std::function<void()> step) { step(); };
        // Handed to QML through invokables too: the test owns them, not the engine.
        for (QObject *object :
            std::initializer_list<QObject *> { &presenter, &model, &strings, &model.scanner, &model.filters,
                &model.library, &model.exports, &model.deletion, &model.previews, &model.duplicateScan })
            QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
        host = harness.create(QStringLiteral("Qivo.DesignSystem"), QStringLiteral("MenuCardHost"),
            { { QStringLiteral("presenter"), QVariant::fromValue(&presenter) } });
        // The harness keeps one root: the page is made beside it, in its engine.
        component = std::make_unique<QQmlComponent>(&harness.engine());
        component->loadUrl(QUrl(QStringLiteral("qrc:/qt/qml/Qivo/Media/Pages/MediaView.qml")));
        view = component->createWithInitialProperties(
            { { QStringLiteral("media"), QVariant::fromValue(static_cast<QObject *>(&model)) },
                { QStringLiteral("strings"), QVariant::fromValue(&strings) }, { QStringLiteral("connected"), true },
                { QStringLiteral("udid"), QStringLiteral("UDID-1") },
                { QStringLiteral("connectionID"), QStringLiteral("c1") }, { QStringLiteral("reduceMotion"), true } });
        // Load errors leave the view null and are kept in `errors` while the constructor goes on,
        // so a test has to check what it finds. state() may be called only when a view was made.
        for (const QQmlError &error : component->errors())
            errors.append(error.toString());
        ownedView.reset(view);
        if (host && view) {
            // Under the host, below its menu card layer.
            auto *page = qobject_cast<QQuickItem *>(view);
            page->setParentItem(qobject_cast<QQuickItem *>(host));
            page->setSize(QSizeF(1280, 820));
        }
    }
    MediaPageState *state() const { return view->property("pageState").value<MediaPageState *>(); }

    // Draws the page once the thumbnails it asked for are decoded.
    QImage render(const QString &file)
    {
        // The first frame lays the grid out, which makes its cells ask for their thumbnails; only
        // the second, drawn after the loads have ended, is kept and returned.
        QImage frame = harness.render(host, QSize(1280, 820));
        // Waits for the decodes however long a loaded machine takes; CTest's
        // timeout bounds a decode that never ends.
        while (loading())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
        frame = harness.render(host, QSize(1280, 820));
        keep(frame, file);
        return frame;
    }
    bool loading() const
    {
        // Only thumbnails on show are waited for. A failed load has another status and so does not
        // hold up render().
        for (QQuickItem *image : shownItems(view, "thumbnailImage")) {
            if (image->property("status").toInt() == 2) // Image.Loading
                return true;
        }
        return false;
    }
    QStringList texts() const { return shownTexts(qobject_cast<QQuickItem *>(view)); }

    // The order of these members is their lifetime. They go in reverse, so the view and its
    // component are destroyed before the harness with its engine, and the presenter, strings and
    // model that QML binds to go last.
    FakeMediaModel model;
    Localizer strings;
    DesignSystem::MenuCardPresenter presenter;
    ViewHarness harness;
    QObject *host = nullptr;
    QObject *view = nullptr;
    std::unique_ptr<QQmlComponent> component;
    std::unique_ptr<QObject> ownedView;
    QStringList errors;
};

// The shown item (a menu card's row, a switch's segment) that the pointer
// finds under that title: a button whose title or text reads it.
inline QQuickItem *buttonTitled(QQuickItem *item, const QString &title)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->inherits("QQuickAbstractButton")) {
        const QVariant own = item->property("title");
        const auto *content = item->property("contentItem").value<QQuickItem *>();
        // A button with a `title` property is judged by it alone; the text of its content item
        // counts only when there is no such property. The first match in depth-first order wins.
        if ((own.isValid() && own.toString() == title)
            || (!own.isValid() && content && content->property("text").toString() == title))
            return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = buttonTitled(child, title))
            return found;
    }
    return nullptr;
}

// One wheel notch (120 units a notch) over the middle of the rows, as a
// mouse wheel sends it.
inline void turnWheel(QQuickItem *rows, int angle, quint64 &timestamp)
{
    QQuickWindow *window = rows->window();
    const QPointF at = rows->mapToScene(QPointF(rows->width() / 2, rows->height() / 2));
    QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    // The caller's timestamp moves on 50 ms before each use, so a run of notches from 1000 is
    // stamped 1050, 1100 and so on.
    event.setTimestamp(timestamp += 50);
    QCoreApplication::sendEvent(window, &event);
}

// The items under `root` whose place, size, opacity or visibility changed
// over another `ms` of animation: what a frame would still be drawn for.
inline QStringList stillChanging(SteppedAnimations &animations, QQuickItem *root, int ms)
{
    struct State
    {
        QQuickItem *item;
        QRectF geometry;
        qreal opacity;
        bool visible;
        bool operator==(const State &) const = default;
    };
    const auto scene = [root] {
        QList<State> states;
        // Hidden items are walked too, so that a change of visibility is noticed. Geometry is
        // relative to the parent: when a parent moves, it is reported and the children it carries
        // along are not.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *node) {
            states.append({ node, QRectF(node->position(), node->size()), node->opacity(), node->isVisible() });
            for (QQuickItem *child : node->childItems())
                walk(child);
        };
        walk(root);
        return states;
    };
    const QList<State> before = scene();
    animations.run(ms);
    const QList<State> after = scene();
    QStringList changed;
    // Goes by the later snapshot: an item that appeared meanwhile counts as changed, while one
    // that vanished is not listed. Pointers from the earlier snapshot are only compared, never
    // followed.
    for (const State &now : after) {
        const auto was
            = std::find_if(before.begin(), before.end(), [&](const State &state) { return state.item == now.item; });
        if (was == before.end() || !(*was == now))
            changed.append(QString::fromLatin1(now.item->metaObject()->className()) + u' ' + now.item->objectName());
    }
    return changed;
}

} // namespace MediaViewTesting
