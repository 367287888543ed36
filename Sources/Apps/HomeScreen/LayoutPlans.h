// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/IconState.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>

#include <optional>

// The rearrangements of a home screen: pure functions over icon states, safe
// on any thread. A plan gives none when it would change nothing. Only
// movable apps and folders move; the dock, widgets and every other item keep
// their places, and every item goes back with the keys it was read with (a
// folder also with its new "iconLists").
namespace Qivo::HomeScreenLayout {

// Open counts by bundle identifier; an app that is absent counts as 0.
using OpenCounts = QHash<QString, qint64>;
// Folder names by bundle identifier; an app absent or with an empty name is never grouped.
using CategoryMap = QHash<QString, QString>;

// A folder page holds at most this many apps.
inline constexpr int folderPageSize = 9;
// The page size used when none is known, or when one below 1 is given.
inline constexpr int defaultPageSize = 24;

// The movable apps of the pages in name order (case ignored, digit runs
// compared as numbers, in the locale), each put into a position an app held.
std::optional<IconState> planSortByName(const IconState &state, const QLocale &locale);

// The most opened apps brought to the first page. Tried again without the
// first page's free room when filling it would move a widget of a later
// page; none when the widgets would still move.
std::optional<IconState> planMostUsedFirst(const IconState &state, const OpenCounts &opens, int pageSize);
std::optional<IconState> arrangeMostUsed(
    const IconState &state, const OpenCounts &opens, int pageSize, bool fillFirstPage);

// Movable apps after the last widget of their page gathered into a folder
// per category: into the first folder of that name, or into a new one (for
// two apps or more) in the place of the first of them.
std::optional<IconState> planGroupByCategory(const IconState &state, const CategoryMap &categories);
// Folder pages without the empty ones, topped up to 9 apps, then new pages of 9.
QList<IconState> fillFolderPages(const QList<IconState> &pages, const QList<IconState> &apps);

// The item without the movable apps in `bundleIds`: none for such an app and
// for a folder left with no app; a folder keeps its other apps.
std::optional<IconState> removingApps(plist_t item, const QSet<QString> &bundleIds);
// For each page holding widgets, their indices (pages without are left out).
QList<QList<int>> widgetPositions(const IconState &state);

// What identifies an item when two layouts are compared: its bundle
// identifier, a folder by its name and contents, else its display identifier.
QString signature(plist_t item);
// Every element's list of signatures, the dock first.
QList<QStringList> signatures(const IconState &state);
// Whether `actual` shows `expected`: items that `expected` does not know
// (apps installed since, items the phone added) are ignored; a different
// order, a missing item or a different folder content is a difference.
bool sameLayout(const IconState &expected, const IconState &actual);

// A stored layout with the apps that are no longer on the phone taken out.
// Folders and folder pages left empty are dropped: a phone does not keep
// them, and the check after the write would fail on them.
IconState restrictToInstalled(const IconState &stored, const IconState &current);
// Every app of `current` that `state` lacks (at any depth), appended to the
// last page up to `pageSize` items, then on new pages, so that a restored
// layout keeps the apps installed since it was stored.
IconState addingMissingApps(const IconState &state, const IconState &current, int pageSize);

// Every string "bundleIdentifier" in the state, folders included at any depth.
QSet<QString> bundleIdentifiers(const IconState &state);

} // namespace Qivo::HomeScreenLayout
