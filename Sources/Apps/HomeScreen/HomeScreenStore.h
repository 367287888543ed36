// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/IconState.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// Home-screen layouts kept on this computer: a stack of snapshots per phone
// (the state before each change, newest 10) and named saved layouts shared
// by all phones. Every file is an XML property list written atomically.
// Blocking file work on the caller's thread; no state of its own, and two
// calls on one folder are not coordinated.
namespace Qivo::HomeScreenLayout {

inline constexpr int snapshotLimit = 10;

// One saved-layout file; its identity in lists is `path`.
struct SavedLayout
{
    QString path;
    QString name;
    QDateTime date; // whole seconds: the property list keeps no more
    bool operator==(const SavedLayout &) const = default;
};

struct Snapshot
{
    QDateTime date; // from the file name, to the millisecond
    QString path;
    bool operator==(const Snapshot &) const = default;
};

// "<data>/Qivo/HomeScreens/<udid>", the UDID reduced to [A-Za-z0-9-] so it
// can only name one folder; none when nothing of it is left. Creates nothing.
std::optional<QString> snapshotDirectory(const QString &udid);
// "<data>/Qivo/HomeScreenLayouts". Creates nothing.
QString savedLayoutDirectory();
// The data folder both live in: the user's data location, or the temporary
// folder when there is none.
QString layoutBaseDirectory();

// The snapshot file name of a moment: seconds since 1970 with three decimals
// and a full stop, whatever the locale ("12.500.plist").
QString snapshotFileName(const QDateTime &date);
// Stores the state as "<folder>/<date>.plist" (creating the folder), then
// removes every snapshot after the newest 10. False when the state cannot be
// serialized, the folder made or the file written.
bool takeSnapshot(const IconState &state, const QString &folder, const QDateTime &date);
// The folder's snapshots, newest first: files named by a number of seconds
// with the extension "plist" (other files are never listed, nor removed). An
// unreadable folder lists as empty.
QList<Snapshot> snapshots(const QString &folder);
// The icon state of a snapshot file; none when unreadable or not an array.
std::optional<IconState> readSnapshot(const QString &path);

// Writes {"name", "date", "state"} as "<folder>/<new UUID>.plist" and removes
// the older layouts of exactly the same name. None when the state cannot be
// serialized, the folder made or the file written.
std::optional<SavedLayout> saveLayout(
    const IconState &state, const QString &name, const QString &folder, const QDateTime &date);
// Every readable layout of the folder, newest first.
QList<SavedLayout> savedLayouts(const QString &folder);
// None unless the file is a dictionary with a string "name", a date "date"
// and an array "state".
std::optional<SavedLayout> readSavedLayout(const QString &path);
std::optional<IconState> readSavedState(const QString &path);
// Removes the file, ignoring errors.
void deleteSavedLayout(const QString &path);

} // namespace Qivo::HomeScreenLayout
