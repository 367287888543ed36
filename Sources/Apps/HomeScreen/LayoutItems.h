// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/IconState.h"

#include <QList>

// Helpers the planners share: an icon state taken apart into owned items
// and put together again.
namespace Qivo::HomeScreenLayout::Detail {

using Items = QList<IconState>;

// Copies of the items of an element; an element that is not an array gives none.
Items itemsOf(plist_t element);
// Elements 1, 2, … as lists of items.
QList<Items> pagesOf(const IconState &state);
// Element 0 exactly as it is (a copy).
IconState dockOf(const IconState &state);
IconState arrayOf(const Items &items);
// The dock followed by the pages.
IconState assemble(const IconState &dock, const QList<Items> &pages);
// A folder's folder pages: a missing or non-array "iconLists" gives none,
// an element that is not an array an empty page.
QList<Items> folderPagesOf(plist_t folder);
// A copy of the folder with these folder pages as its "iconLists".
IconState withFolderPages(plist_t folder, const QList<Items> &pages);
int elementCount(const IconState &state);

} // namespace Qivo::HomeScreenLayout::Detail
