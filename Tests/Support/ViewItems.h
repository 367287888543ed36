#pragma once

// Finding what a user would point at in a drawn view, for the view tests that
// click, right-click and key through synthesised events.
#include <QPoint>
#include <QString>

class QQuickItem;

namespace QivoTest {

// The item named `name` at or under `item`, searched along the visual tree:
// a repeated delegate's object parent is not the view.
QQuickItem *findItem(QQuickItem *item, const QString &name);
// The same, among the items shown only.
QQuickItem *findShownItem(QQuickItem *item, const QString &name);
// The shown menu card's or dialog's button titled `title`, as the pointer
// finds it; null when none shows.
QQuickItem *shownButton(QQuickItem *item, const QString &title);
// Where a click on `item` lands, in its window's coordinates.
QPoint centreOf(QQuickItem *item);

} // namespace QivoTest
