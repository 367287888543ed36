// SPDX-License-Identifier: GPL-3.0-or-later
#include "Apps/Model/AppSorting.h"

#include "Platform/Settings/Settings.h"

#include <QLocale>

#include <algorithm>
#include <vector>

namespace Qivo {

// Orders and filters the apps list, and works out which apps to suggest for removal. A sort key
// travels to and from the settings as text, with size as the fallback. `searchApps` narrows the
// list, then `sortApps` or, for the suggested order, `sortSuggested` arranges it in place. The
// suggested order adds up the weights of the reasons from `uninstallReasons`, which combine
// catalogue flags, ratings, age and opens. Both sorts compare positions while the records stay
// put, and fall back on the caller's `NameOrder` for ties.
QString rawValue(AppSortKey key)
{
    switch (key) {
    case AppSortKey::Name:
        return QStringLiteral("name");
    case AppSortKey::Size:
        return QStringLiteral("size");
    case AppSortKey::Updated:
        return QStringLiteral("updated");
    case AppSortKey::Suggested:
        return QStringLiteral("suggested");
    }
    return QStringLiteral("size");
}

// Compares against `rawValue`, so the spellings live in one place. The match is exact, and a new
// key must join this list or its stored text will not be recognised.
std::optional<AppSortKey> appSortKeyFromRaw(const QString &raw)
{
    for (AppSortKey key : { AppSortKey::Name, AppSortKey::Size, AppSortKey::Updated, AppSortKey::Suggested }) {
        if (raw == rawValue(key))
            return key;
    }
    return std::nullopt;
}

AppSortKey storedAppsSortKey(const Settings &settings)
{
    return appSortKeyFromRaw(settings.stringValue(SettingsKey::appsSortKey).value_or(QString()))
        .value_or(AppSortKey::Size);
}

// Serves twice: it orders the reasons of one app and is summed into the app's score. An app that
// is gone, unopened and stale scores 4 + 3 + 2 = 9.
int UninstallReason::weight() const
{
    switch (kind) {
    case Kind::Gone:
        return 4;
    case Kind::Unopened:
    case Kind::OneOff:
        return 3;
    case Kind::Stale:
        return 2;
    case Kind::LowRating:
        return 1;
    }
    return 0;
}

QList<UninstallReason> uninstallReasons(
    const InstalledApp &app, const std::optional<AppCatalog::Entry> &entry, const std::optional<OpensMap> &opens)
{
    using Kind = UninstallReason::Kind;
    if (!app.isFromAppStore)
        return {};
    // An app missing from the map counts as 0 opens and stays a candidate.
    if (opens && !opens->isEmpty() && opens->value(app.id, 0) != 0)
        return {};
    QList<UninstallReason> reasons;
    if (entry && entry->flags.contains(QLatin1Char('x')))
        reasons.append({ Kind::Gone });
    // Apps with opens have already left above, so a present map is enough here. Without usage data
    // the reason is withheld, since nothing is known about opens.
    if (opens)
        reasons.append({ Kind::Unopened });
    if (entry && entry->flags.contains(QLatin1Char('o')))
        reasons.append({ Kind::OneOff });
    if (app.isStale())
        reasons.append({ Kind::Stale });
    // Both limits must hold: 2.9 from 20 ratings counts, while 3.0 from 500 or 1.5 from 19 does
    // not.
    if (entry && entry->rating && *entry->rating < 3.0 && entry->ratings && *entry->ratings >= 20)
        reasons.append(UninstallReason::lowRating(*entry->rating));
    // Already in weight order; the stable sort keeps it so if weights change.
    std::stable_sort(reasons.begin(), reasons.end(),
        [](const UninstallReason &a, const UninstallReason &b) { return a.weight() > b.weight(); });
    return reasons;
}

NameOrder::NameOrder()
    : m_collator(QLocale())
{
    // Digits compare by value, so "App 2" comes before "App 10".
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

QList<InstalledApp> searchApps(const QList<InstalledApp> &apps, const QString &text, const EntryLookup &lookup)
{
    if (text.isEmpty())
        return apps;
    QList<InstalledApp> kept;
    const auto has
        = [&text](const QString &term) { return !term.isEmpty() && term.contains(text, Qt::CaseInsensitive); };
    for (const InstalledApp &app : apps) {
        bool found = has(app.name) || has(app.id);
        // The catalogue is asked only when name and identifier did not match, and `lookup` may be
        // empty, in which case its names are not searched.
        if (!found && lookup) {
            if (const std::optional<AppCatalog::Entry> entry = lookup(app.id))
                found = has(entry->nameZh) || has(entry->nameEn);
        }
        if (found)
            kept.append(app);
    }
    return kept;
}

namespace {

// Sorts positions rather than records, then moves each record once: a
// record is eighteen fields, and a comparison should not look anything up.
template <typename Less> void sortByPosition(QList<InstalledApp> &apps, Less less)
{
    std::vector<qsizetype> order(size_t(apps.size()));
    for (qsizetype i = 0; i < apps.size(); ++i)
        order[size_t(i)] = i;
    // `less` gets positions and reads the records through them, so nothing may be moved out of
    // `apps` until the sort is done. Afterwards each position occurs once, so no record is moved
    // twice.
    std::stable_sort(order.begin(), order.end(), less);
    QList<InstalledApp> sorted;
    sorted.reserve(apps.size());
    for (qsizetype i : order)
        sorted.append(std::move(apps[i]));
    apps = std::move(sorted);
}

} // namespace

void sortApps(QList<InstalledApp> &apps, AppSortKey key, bool ascending, const NameOrder &names)
{
    // Indexed by the original position, like the comparisons. Summing here saves computing the
    // totals again in each comparison.
    std::vector<qint64> totals;
    for (const InstalledApp &app : apps)
        totals.push_back(app.totalBytes());
    const auto byName = [&](qsizetype a, qsizetype b) { return names.compare(apps[a].name, apps[b].name) < 0; };
    switch (key) {
    case AppSortKey::Name:
        sortByPosition(apps, [&](qsizetype a, qsizetype b) {
            const int order = names.compare(apps[a].name, apps[b].name);
            // The direction swaps the comparison instead of negating it: equal names must give
            // false both ways, or the sort would lack a valid order.
            return ascending ? order < 0 : order > 0;
        });
        return;
    case AppSortKey::Size:
        sortByPosition(apps, [&](qsizetype a, qsizetype b) {
            const qint64 ta = totals[size_t(a)];
            const qint64 tb = totals[size_t(b)];
            if (ta != tb)
                return ascending ? ta < tb : ta > tb;
            // Ties go by name from first to last in either direction.
            return byName(a, b);
        });
        return;
    case AppSortKey::Updated:
        sortByPosition(apps, [&](qsizetype a, qsizetype b) {
            const std::optional<QDateTime> &da = apps[a].updatedAt;
            const std::optional<QDateTime> &db = apps[b].updatedAt;
            if (da && db && *da != *db)
                return ascending ? *da < *db : *da > *db;
            // Apps without a date come after the dated ones, ascending or descending.
            if (da.has_value() != db.has_value())
                return da.has_value();
            return byName(a, b);
        });
        return;
    case AppSortKey::Suggested:
        // This order needs the catalogue and the opens, which are not passed here. The list is
        // left as it is; `sortSuggested` does the work.
        return;
    }
}

void sortSuggested(
    QList<InstalledApp> &apps, const EntryLookup &lookup, const std::optional<OpensMap> &opens, const NameOrder &names)
{
    // Reasons are worked out once per app, so the catalogue lookup does not run inside the sort.
    std::vector<int> scores;
    std::vector<qint64> totals;
    for (const InstalledApp &app : apps) {
        int score = 0;
        for (const UninstallReason &reason : uninstallReasons(app, lookup ? lookup(app.id) : std::nullopt, opens))
            score += reason.weight();
        scores.push_back(score);
        totals.push_back(app.totalBytes());
    }
    sortByPosition(apps, [&](qsizetype a, qsizetype b) {
        const size_t x = size_t(a);
        const size_t y = size_t(b);
        if (scores[x] != scores[y])
            return scores[x] > scores[y];
        // Equal scores are common, as with 4 + 3 for gone and unopened against 3 + 3 + 1 for
        // unopened, one-off and low rating. The app that takes more space then comes first.
        if (totals[x] != totals[y])
            return totals[x] > totals[y];
        return names.compare(apps[a].name, apps[b].name) < 0;
    });
}

} // namespace Qivo
