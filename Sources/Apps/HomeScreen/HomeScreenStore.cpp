// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/HomeScreen/HomeScreenStore.h"

#include "Apps/HomeScreen/HomeScreenLog.h"
#include "DeviceServices/PropertyListBridge.h"
#include "Platform/Files/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace Qivo::HomeScreenLayout {

namespace {

// Far above any real icon state; a bigger file is not read at all.
constexpr qint64 maxLayoutFileBytes = 32 * 1024 * 1024;
// Seconds between 1970 and the property-list epoch, 2001-01-01 UTC.
constexpr qint64 plistEpochOffset = 978307200;

// Without the dot, as QFileInfo::suffix() gives it; snapshots() takes one more character off for
// the dot.
const QString plistSuffix = QStringLiteral("plist");

std::optional<IconState> readTree(const QString &path)
{
    // A missing file has size 0 and passes here; it is left to readWholeFile().
    if (QFileInfo(path).size() > maxLayoutFileBytes)
        return std::nullopt;
    const auto bytes = readWholeFile(path);
    if (!bytes)
        return std::nullopt;
    IconState tree = IconState::parse(*bytes);
    // One level more than a state: a saved layout holds it in a dictionary
    // (with a few values of its own).
    if (!tree || PlistNode::holdsMoreThan(tree.get(), maxIconStateValues + 16)
        || PlistNode::deeperThan(tree.get(), maxIconStateDepth + 1))
        return std::nullopt;
    return tree;
}

// The tree stays the caller's. A false return has been logged here, so callers add no message.
bool writeTree(plist_t tree, const QString &folder, const QString &fileName)
{
    // Written only as what readTree() reads back: nothing is reported saved
    // that cannot be listed and read again.
    PlistFault fault = PlistFault::None;
    const auto xml = PlistNode::toXml(tree, &fault);
    if (!xml) {
        qCWarning(lcHomeScreen).noquote()
            << "cannot write" << fileName << ":"
            << (fault == PlistFault::None ? QStringLiteral("no property list") : describe(fault));
        return false;
    }
    if (!QDir().mkpath(folder)) {
        qCWarning(lcHomeScreen).noquote() << "cannot make the folder" << folder;
        return false;
    }
    QString error;
    if (!writeFileAtomically(QDir(folder).filePath(fileName), *xml, &error)) {
        qCWarning(lcHomeScreen).noquote() << "cannot write" << fileName << "in" << folder << ":" << error;
        return false;
    }
    return true;
}

// Name order gives files of equal date a fixed order, which the stable sorts in snapshots() and
// savedLayouts() keep.
QFileInfoList plistFiles(const QString &folder)
{
    QFileInfoList files;
    const QDir dir(folder);
    for (const QFileInfo &info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        // suffix() is what follows the last dot, so "1700000000.123.plist" matches; the comparison
        // is case-sensitive.
        if (info.suffix() == plistSuffix)
            files.append(info);
    }
    return files;
}

// The whole name must read as a number: no blank, no trailing character.
std::optional<double> secondsOf(const QString &baseName)
{
    if (baseName.isEmpty() || baseName.front().isSpace() || baseName.back().isSpace())
        return std::nullopt;
    bool ok = false;
    const double seconds = baseName.toDouble(&ok);
    if (!ok || !std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

plist_t dateNode(const QDateTime &date)
{
    // One minute past the epoch, 978307260 - 978307200, is stored as 60. Fractions of a second are
    // dropped.
    const qint64 seconds = date.toSecsSinceEpoch() - plistEpochOffset;
    // libplist takes 32-bit seconds here, so a date out of range stops at the nearest end instead
    // of wrapping.
    return plist_new_date(int32_t(std::clamp<qint64>(seconds, INT32_MIN, INT32_MAX)), 0);
}

std::optional<QDateTime> dateOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_DATE)
        return std::nullopt;
    int32_t seconds = 0;
    int32_t microseconds = 0;
    plist_get_date_val(node, &seconds, &microseconds);
    // 60 seconds and 500000 microseconds give 978307260500 milliseconds since 1970.
    return QDateTime::fromMSecsSinceEpoch((qint64(seconds) + plistEpochOffset) * 1000 + microseconds / 1000, Qt::UTC);
}

} // namespace

QString layoutBaseDirectory()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return data.isEmpty() ? QDir::tempPath() : data;
}

// Only ASCII letters, digits and hyphens are kept, so the name stays a single folder below
// HomeScreens: "12/../ab" becomes "12ab". With nothing left there is no folder, rather than the
// parent shared by all phones.
std::optional<QString> snapshotDirectory(const QString &udid)
{
    QString name;
    for (const QChar c : udid) {
        if ((c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-'))
            name.append(c);
    }
    if (name.isEmpty())
        return std::nullopt;
    return layoutBaseDirectory() + QStringLiteral("/Qivo/HomeScreens/") + name;
}

QString savedLayoutDirectory()
{
    return layoutBaseDirectory() + QStringLiteral("/Qivo/HomeScreenLayouts");
}

// The name is the snapshot's only date: 1700000000123 milliseconds becomes "1700000000.123.plist",
// which snapshots() parses back.
QString snapshotFileName(const QDateTime &date)
{
    // asprintf formats in the C locale, whatever the user's.
    return QString::asprintf("%.3f.plist", double(date.toMSecsSinceEpoch()) / 1000.0);
}

bool takeSnapshot(const IconState &state, const QString &folder, const QDateTime &date)
{
    if (!writeTree(state.get(), folder, snapshotFileName(date)))
        return false;
    // Old files go only after the new one is written, so a failed write costs no undo step. The
    // list is newest first, so those from index snapshotLimit on are the oldest.
    const QList<Snapshot> kept = snapshots(folder);
    for (qsizetype i = snapshotLimit; i < kept.size(); ++i)
        QFile::remove(kept.at(i).path);
    return true;
}

QList<Snapshot> snapshots(const QString &folder)
{
    QList<Snapshot> found;
    for (const QFileInfo &info : plistFiles(folder)) {
        const QString name = info.fileName();
        // For "1700000000.123.plist", 20 - 5 - 1 leaves the 14 characters "1700000000.123". A name
        // that is no number is skipped.
        const auto seconds = secondsOf(name.left(name.size() - plistSuffix.size() - 1));
        if (!seconds)
            continue;
        // Rounded, because the product may fall just below the whole millisecond and truncating
        // would lose one.
        found.append({ QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000.0)), Qt::UTC),
            info.absoluteFilePath() });
    }
    std::stable_sort(found.begin(), found.end(), [](const Snapshot &a, const Snapshot &b) { return a.date > b.date; });
    return found;
}

// The top level must be an array, so a saved layout, which is a dictionary, is refused.
std::optional<IconState> readSnapshot(const QString &path)
{
    auto tree = readTree(path);
    if (!tree || !PlistNode::isArray(tree->get()))
        return std::nullopt;
    return tree;
}

std::optional<SavedLayout> saveLayout(
    const IconState &state, const QString &name, const QString &folder, const QDateTime &date)
{
    if (!PlistNode::isArray(state.get()))
        return std::nullopt;
    IconState layout = IconState::newDict();
    plist_dict_set_item(layout.get(), "name", plist_new_string(name.toUtf8().constData()));
    plist_dict_set_item(layout.get(), "date", dateNode(date));
    // The dictionary takes ownership of its items, so it gets a copy; the caller's state would
    // otherwise be freed twice.
    plist_dict_set_item(layout.get(), "state", plist_copy(state.get()));
    // The user's name is kept inside the file, so it need not be a valid file name.
    const QString fileName = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".plist");
    if (!writeTree(layout.get(), folder, fileName))
        return std::nullopt;
    const QString path = QDir(folder).absoluteFilePath(fileName);
    // A layout of the same name is replaced only once the new file exists. The file name check
    // spares the one just written.
    for (const SavedLayout &older : savedLayouts(folder)) {
        if (older.name == name && QFileInfo(older.path).fileName() != fileName)
            QFile::remove(older.path);
    }
    // Read back from the node, so the date has the whole seconds that savedLayouts() will list.
    return SavedLayout { path, name, dateOf(plist_dict_get_item(layout.get(), "date")).value_or(date) };
}

QList<SavedLayout> savedLayouts(const QString &folder)
{
    QList<SavedLayout> layouts;
    for (const QFileInfo &info : plistFiles(folder)) {
        if (auto layout = readSavedLayout(info.absoluteFilePath()))
            layouts.append(*layout);
    }
    std::stable_sort(
        layouts.begin(), layouts.end(), [](const SavedLayout &a, const SavedLayout &b) { return a.date > b.date; });
    return layouts;
}

std::optional<SavedLayout> readSavedLayout(const QString &path)
{
    const auto tree = readTree(path);
    if (!tree)
        return std::nullopt;
    const auto name = PlistNode::string(tree->get(), "name");
    const auto date = dateOf(PlistNode::item(tree->get(), "date"));
    // Checking the state here keeps a layout that readSavedState() would refuse out of the list.
    if (!name || !date || !PlistNode::isArray(PlistNode::item(tree->get(), "state")))
        return std::nullopt;
    return SavedLayout { QFileInfo(path).absoluteFilePath(), *name, *date };
}

std::optional<IconState> readSavedState(const QString &path)
{
    const auto tree = readTree(path);
    if (!tree)
        return std::nullopt;
    plist_t state = PlistNode::item(tree->get(), "state");
    if (!PlistNode::isArray(state))
        return std::nullopt;
    // `state` belongs to `tree`, which is freed on return, so the result must be a copy.
    return IconState::copyOf(state);
}

void deleteSavedLayout(const QString &path)
{
    QFile::remove(path);
}

} // namespace Qivo::HomeScreenLayout
