// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Finding what a user would point at in a drawn view, for the view tests that
// click, right-click and key through synthesised events.
#include <QPoint>
#include <QString>
#include <QStringList>

class QImage;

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
// The texts shown at or under `item`, along the visual tree; empty ones left out.
QStringList shownTexts(QQuickItem *item);
// Where a person looks at the pages a test drew: saved into $QIVO_RENDER_DIR
// under `name`, else nowhere.
void keepPicture(const QImage &image, const QString &name);

} // namespace QivoTest
