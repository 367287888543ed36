// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/HomeScreen/HomeScreenStore.h"
#include "Apps/HomeScreen/IconState.h"
#include "Apps/HomeScreen/LayoutPlans.h"
#include "DeviceServices/DeviceError.h"
#include "DeviceServices/HomeScreen.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <variant>

// Rearranging a phone's home screen: read the icon state, plan the new one,
// keep a snapshot of the old one, write, wait, read back and check. Every
// call that touches the phone blocks (device I/O and the pause before the
// check) and opens its own sessions, one after the other; run it on a
// worker thread. No error text is produced here: the caller turns the
// outcome into its messages.
namespace Qivo::HomeScreenLayout {

struct SavedChange
{
    QString path; // the saved-layout file
    bool operator==(const SavedChange &) const = default;
};
struct MostUsedFirst
{
    OpenCounts opens;
    int pageSize = defaultPageSize; // the phone's columns × rows
    bool operator==(const MostUsedFirst &) const = default;
};
struct SortByName
{
    bool operator==(const SortByName &) const = default;
};
struct GroupByCategory
{
    bool operator==(const GroupByCategory &) const = default;
};
struct Undo
{
    bool operator==(const Undo &) const = default;
};
using Change = std::variant<SavedChange, MostUsedFirst, SortByName, GroupByCategory, Undo>;

enum class Outcome {
    Changed, // the phone shows the new layout
    Unchanged, // nothing to do, or nothing to restore
    Failed, // reading, the snapshot, the write or the check failed
    NotSupported, // the phone took the write but kept its old layout
};

struct Result
{
    Result(Outcome outcome = Outcome::Failed, QString productVersion = {}, std::optional<DeviceError> error = {},
        bool written = false)
        : outcome(outcome)
        , productVersion(std::move(productVersion))
        , error(std::move(error))
        , written(written)
    {
    }
    Outcome outcome;
    // With NotSupported: the phone's "ProductVersion", for the notice.
    QString productVersion;
    // With Failed: why. The phone's error for the read, the write or the
    // read-back; InvalidReply when the phone shows a third layout; Failed
    // for a snapshot that could not be kept or a state that does not
    // serialize.
    std::optional<DeviceError> error;
    // With Failed: the phone took the write and only the check after it
    // failed, so its home screen may show the new layout or another one.
    bool written;
    bool operator==(const Result &) const = default;
};

// What the phone tools wait with and date snapshots by; tests pass their own.
struct Timing
{
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<QDateTime()> now;
    static Timing system();
};

// The springboard waits this long before it shows a new state.
inline constexpr std::chrono::milliseconds settleTime { 1500 };

// The current icon state and what the phone told about itself on the way.
struct PhoneState
{
    IconState state;
    int columns = 4;
    int rows = 6;
    QString productVersion;
    int pageSize() const { return columns * rows; }
};

// Reads the icon state (format "2", label "qivo"); a failure leaves one
// warning in "qivo.apps.homescreen".
DeviceResult<PhoneState> readPhoneState(const QString &udid);
DeviceResult<IconState> readIconState(const QString &udid);

// The planned icon state, or none when the change would do nothing or there
// is nothing to restore. A restored layout (saved or undo) leaves out the
// apps that are gone and brings along the apps installed since; `pageSize`
// places those. A saved layout alike the current one is none; undo always
// writes. Reads the snapshot folder for undo; writes nothing.
std::optional<IconState> plan(const Change &change, const IconState &current, const CategoryMap &categories,
    const QLocale &locale, const std::optional<QString> &snapshotFolder, int pageSize = defaultPageSize);

enum class Verification {
    Taken, // the read-back shows the written layout
    Ignored, // the read-back is still the layout before the write
    Failed, // not written
    Unconfirmed, // written, but not read back or read back different
};
// Sends the state through the XML round trip it would make through a file
// (libplist's XML keeps dates to the second), waits `settleTime`, reads it
// back over a new session and checks it with sameLayout.
// `cause` (when given) gets why it Failed or is Unconfirmed.
Verification writeAndVerify(const IconState &state, const IconState &before, const QString &udid, const Timing &timing,
    QString *productVersion = nullptr, DeviceError *cause = nullptr);

// The whole change. A snapshot of the state read is taken before any write
// except undo (when a folder is given); it is removed again when the phone
// ignored the write, so that undo never returns to a state that was never
// left. After a verified undo the newest snapshot is removed.
Result apply(const Change &change, const QString &udid, const CategoryMap &categories, const QLocale &locale,
    const std::optional<QString> &snapshotFolder, const Timing &timing = Timing::system());

// The saved layout's file could not be written on this computer (the store
// logged why).
struct NotStored
{
    bool operator==(const NotStored &) const = default;
};
// A saved layout, the phone's error when its layout could not be read, or
// NotStored.
using SaveResult = std::variant<SavedLayout, DeviceError, NotStored>;

// Reads the phone's icon state and stores it as a saved layout dated now.
SaveResult saveCurrentLayout(
    const QString &udid, const QString &name, const QString &folder, const Timing &timing = Timing::system());

// The before-and-after pictures of a change, with at most `iconLimit`
// distinct icons fetched; `after` is none when the change would do nothing.
// The phone's error when it or its layout cannot be read (InvalidReply for
// a state that makes no picture), with one warning. Writes nothing.
DeviceResult<HomeScreenPreview> preview(const Change &change, const QString &udid, const CategoryMap &categories,
    const QLocale &locale, const std::optional<QString> &snapshotFolder, int iconLimit = 128);

} // namespace Qivo::HomeScreenLayout
