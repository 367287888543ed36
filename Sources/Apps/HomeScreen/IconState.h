// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/PlistTree.h"

#include <QString>

namespace Qivo {

// The springboard's layout in format "2": an array whose element 0 is the
// dock and whose elements 1, 2, … are the home pages; each is an array of
// item dictionaries. Kept as the phone's own tree, so whatever the
// application does not change goes back exactly as it was read.
using IconState = PlistTree;

// A real state nests a handful of levels (pages, folders, folder pages,
// items, their values); anything deeper is refused where it is read.
inline constexpr int maxIconStateDepth = 32;
// A home screen holds a few hundred apps, folders and widgets of a dozen
// values each; a state of far more (a few hundred bytes of shared
// references can stand for millions) is refused where it is read, before
// anything walks, copies or saves it.
inline constexpr qsizetype maxIconStateValues = 50'000;

namespace HomeScreenLayout {

// Item keys the application reads or writes.
namespace Key {
inline constexpr char bundleIdentifier[] = "bundleIdentifier";
inline constexpr char displayIdentifier[] = "displayIdentifier";
inline constexpr char displayName[] = "displayName";
inline constexpr char iconType[] = "iconType";
inline constexpr char listType[] = "listType";
inline constexpr char iconLists[] = "iconLists";
inline constexpr char elementType[] = "elementType";
inline constexpr char elements[] = "elements";
inline constexpr char containerBundleIdentifier[] = "containerBundleIdentifier";
inline constexpr char widgetIdentifier[] = "widgetIdentifier";
inline constexpr char gridSize[] = "gridSize";
} // namespace Key

// Classification of one icon-state element; anything that is not a
// dictionary is none of these. Movable apps and folders are what layout
// changes move; widgets and every other item keep their places.
bool isWidget(plist_t item);
bool isFolder(plist_t item);
bool isAppIcon(plist_t item);
// An app icon shown under its own identifier: one shown under another
// (an app clip, a copy the springboard renamed) is never moved.
bool isMovableApp(plist_t item);

// The string "bundleIdentifier", else "".
QString bundleIdentifier(plist_t item);
// A non-empty "displayName", else the bundle identifier.
QString displayName(plist_t item);

} // namespace HomeScreenLayout

} // namespace Qivo
