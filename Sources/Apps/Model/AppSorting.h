// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Apps/Model/AppCatalog.h"
#include "Apps/Model/InstalledApp.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace Qivo {

class Settings;

// How the apps page orders the list, in the order the page offers them.
enum class AppSortKey { Name, Size, Updated, Suggested };
// "name", "size", "updated", "suggested".
QString rawValue(AppSortKey key);
std::optional<AppSortKey> appSortKeyFromRaw(const QString &raw);
// The stored "appsSortKey"; Size when absent or no raw value.
AppSortKey storedAppsSortKey(const Settings &settings);

// Why an app is a candidate for removal, with the weight it adds to the
// suggestion score.
struct UninstallReason
{
    enum class Kind { Gone, Unopened, OneOff, Stale, LowRating };
    Kind kind = Kind::Gone;
    double rating = 0; // LowRating only: the catalogue's rating

    int weight() const;
    static UninstallReason lowRating(double rating) { return { Kind::LowRating, rating }; }
    bool operator==(const UninstallReason &) const = default;
};

using OpensMap = QHash<QString, qint64>;

// The reasons of one app, heaviest first: none for an app not from the
// store, nor for one the usage shows opened.
QList<UninstallReason> uninstallReasons(
    const InstalledApp &app, const std::optional<AppCatalog::Entry> &entry, const std::optional<OpensMap> &opens);

// Case-insensitive, numeric, locale-aware name order (the file browsers' order).
class NameOrder
{
public:
    NameOrder();
    int compare(const QString &a, const QString &b) const { return m_collator.compare(a, b); }

private:
    QCollator m_collator;
};

using EntryLookup = std::function<std::optional<AppCatalog::Entry>(const QString &bundleId)>;

// The search filter: every app when `text` is empty, else those whose name,
// bundle identifier or catalogue names contain it, ignoring case.
QList<InstalledApp> searchApps(const QList<InstalledApp> &apps, const QString &text, const EntryLookup &lookup);
// Stable sorts of the filtered list.
void sortApps(QList<InstalledApp> &apps, AppSortKey key, bool ascending, const NameOrder &names);
void sortSuggested(
    QList<InstalledApp> &apps, const EntryLookup &lookup, const std::optional<OpensMap> &opens, const NameOrder &names);

} // namespace Qivo
