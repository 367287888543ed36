#include "ViewItems.h"

#include <QQuickItem>

namespace QivoTest {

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
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

} // namespace QivoTest
