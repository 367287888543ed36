// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The transfer page drawn headless over the fakes, with the helpers that
// make its files and read what it shows.
#include "FakeFileChooser.h"
#include "MessageCatcher.h"
#include "TransferFakes.h"
#include "ViewHarness.h"
#include "ViewItems.h"

#include "DesignSystem/MenuCard.h"
#include "Platform/Text/Localized.h"
#include "Platform/Text/Localizer.h"

#include <QBuffer>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <functional>

namespace TransferViews {

using namespace Qivo;
using namespace QivoTest;

inline const QString A = QStringLiteral("A");

// A photo-like picture: a sky, a sea and a sun, in the given tint.
inline QByteArray photoBytes(QColor tint, const char *format = "JPEG", QSize size = QSize(480, 360))
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const double t = double(y) / image.height();
        const QColor row = t < 0.6 ? QColor::fromRgbF(0.55 + 0.3 * t, 0.7 + 0.2 * t, 0.95)
                                   : QColor::fromRgbF(tint.redF() * 0.7, tint.greenF() * 0.7, tint.blueF() * 0.7);
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, row);
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(tint.lighter(130));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(size.width() * 0.7, size.height() * 0.35), size.height() * 0.12, size.height() * 0.12);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A one-page PDF with a title and a few lines.
inline QByteArray pdfBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont title = painter.font();
    title.setPointSize(22);
    title.setBold(true);
    painter.setFont(title);
    painter.drawText(QPointF(36, 60), QStringLiteral("Harbour walk"));
    QFont body = painter.font();
    body.setPointSize(11);
    body.setBold(false);
    painter.setFont(body);
    for (int line = 0; line < 12; ++line)
        painter.drawText(QPointF(36, 100 + 20 * line),
            QStringLiteral("Stop %1: the pier, the lighthouse and the old market.").arg(line + 1));
    painter.fillRect(QRectF(36, 360, 300, 140), QColor(90, 140, 190));
    painter.end();
    return bytes;
}

// The browser row that shows an entry of this name.
inline QQuickItem *rowNamed(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    for (QQuickItem *child : root->childItems()) {
        if (child->property("rowName").toString() == name && child->isVisible())
            return child;
        if (QQuickItem *found = rowNamed(child, name))
            return found;
    }
    return nullptr;
}

// Every item of that object name, in the order the tree holds them.
inline QList<QQuickItem *> itemsNamed(QQuickItem *root, const char *name)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == QLatin1String(name))
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

// A property of an item's attachment (Accessible, ToolTip) by the
// attachment's class.
inline QString attachedText(QQuickItem *item, const char *attachment, const char *property)
{
    for (QObject *child : item->children()) {
        if (child->inherits(attachment))
            return child->property(property).toString();
    }
    return {};
}

inline QStringList selectedNames(const TransferBrowser &browser)
{
    QStringList names;
    for (const TransferItem &item : browser.selectedItems())
        names.append(item.name);
    names.sort();
    return names;
}

// Where a person looks at the pages: $QIVO_RENDER_DIR, else nowhere.
inline void keep(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

class TransferView : public TransferFixture
{
public:
    TransferView() { model.setPageUDID(A); }

    // A phone whose media root holds the well-known folders and a file.
    void fillRoot()
    {
        sharingApps = { { QStringLiteral("com.example.notes"), QStringLiteral("Notes") } };
        loadPhone(
            { folder(QStringLiteral("/Books")), folder(QStringLiteral("/DCIM")), folder(QStringLiteral("/Downloads")),
                folder(QStringLiteral("/Recordings")), file(QStringLiteral("/notes.txt"), 2048) });
    }

    QQuickItem *show(QSize size = QSize(1280, 760))
    {
        view = harness.create(QStringLiteral("Qivo.Transfer"), QStringLiteral("TransferView"),
            { { QStringLiteral("model"), QVariant::fromValue(&model) },
                { QStringLiteral("strings"), QVariant::fromValue(&strings) } });
        EXPECT_NE(view, nullptr) << harness.warnings().join(u'\n').toStdString();
        frame = harness.render(view, size);
        return qobject_cast<QQuickItem *>(view);
    }

    QImage redraw(QSize size = QSize(1280, 760))
    {
        drain();
        harness.render(view, size);
        waitForPictures();
        return harness.render(view, size);
    }

    // A left click at the item's centre, through the window as the pointer
    // gives it. The harness hides its window after each picture, so the
    // window shows first.
    void clickItem(QQuickItem *item, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_NE(item, nullptr);
        QQuickWindow *window = item->window();
        ASSERT_NE(window, nullptr);
        window->show();
        drain();
        QTest::mouseClick(window, Qt::LeftButton, modifiers, centreOf(item));
        drain();
    }

    // Pictures decode on Qt's own threads: wait until none is loading.
    void waitForPictures()
    {
        harness.waitForPictures();
        drain();
    }

    // Drags local files over the browser and lets go.
    bool dropOnBrowser(const QList<QUrl> &urls)
    {
        auto *item = qobject_cast<QQuickItem *>(view);
        QQuickWindow *window = item->window();
        auto *area = view->findChild<QQuickItem *>(QStringLiteral("browserArea"));
        const QPointF at = area->mapToScene(QPointF(area->width() / 2, area->height() / 2));
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
        targetedDuringDrag = model.isDropTargeted();
        QDropEvent dropEvent(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &dropEvent);
        drain();
        return dropEvent.isAccepted();
    }

    Localizer strings;
    ViewHarness harness;
    QObject *view = nullptr;
    QImage frame;
    bool targetedDuringDrag = false;
};

} // namespace TransferViews
