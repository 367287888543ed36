// SPDX-License-Identifier: GPL-3.0-or-later
#include "ViewItems.h"

#include <QDir>
#include <QImage>
#include <QQuickItem>

namespace QivoTest {

// Searches the visual tree depth first, testing an item before its children and taking children in
// `childItems()` order, so the first match wins when names or titles repeat. The shown-only
// searches and the text collection skip a hidden item with everything under it.
QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *findShownItem(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findShownItem(child, name))
            return found;
    }
    return nullptr;
}

QQuickItem *shownButton(QQuickItem *item, const QString &title)
{
    if (!item || !item->isVisible())
        return nullptr;
    // A property the button lacks reads as an empty string, so an empty `title` matches a button
    // missing either one.
    if (item->inherits("QQuickAbstractButton")
        && (item->property("title").toString() == title || item->property("text").toString() == title))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = shownButton(child, title))
            return found;
    }
    return nullptr;
}

QPoint centreOf(QQuickItem *item)
{
    // Mapping the local centre takes in scaling and rotation; an unscaled item at scene x 10, 25
    // wide, gives 22.5, rounded to 23. `item` must not be null.
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

namespace {

void collectShownTexts(QQuickItem *item, QStringList &texts)
{
    if (!item->isVisible())
        return;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
        texts.append(item->property("text").toString());
    // Texts come out in tree order, which need not be their order on screen.
    for (QQuickItem *child : item->childItems())
        collectShownTexts(child, texts);
}

} // namespace

QStringList shownTexts(QQuickItem *item)
{
    QStringList texts;
    if (item)
        collectShownTexts(item, texts);
    return texts;
}

void keepPicture(const QImage &image, const QString &name)
{
    const QString folder = qEnvironmentVariable("QIVO_RENDER_DIR");
    // The suffix of `name` picks the image format.
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

} // namespace QivoTest
