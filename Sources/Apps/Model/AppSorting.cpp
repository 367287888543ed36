#include "Apps/Model/AppSorting.h"

#include "Platform/Settings/Settings.h"

#include <QLocale>

#include <algorithm>

namespace Qivo {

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
    if (opens && !opens->isEmpty() && opens->value(app.id, 0) != 0)
        return {};
    QList<UninstallReason> reasons;
    if (entry && entry->flags.contains(QLatin1Char('x')))
        reasons.append({ Kind::Gone });
    if (opens)
        reasons.append({ Kind::Unopened });
    if (entry && entry->flags.contains(QLatin1Char('o')))
        reasons.append({ Kind::OneOff });
    if (app.isStale())
        reasons.append({ Kind::Stale });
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
    m_collator.setNumericMode(true);
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
}

QList<InstalledApp> searchApps(const QList<InstalledApp> &apps, const QString &text, const EntryLookup &lookup)
{
    if (text.isEmpty())
        return apps;
    QList<InstalledApp> kept;
    const auto has = [&text](const QString &term) {
        return !term.isEmpty() && term.contains(text, Qt::CaseInsensitive);
    };
    for (const InstalledApp &app : apps) {
        bool found = has(app.name) || has(app.id);
        if (!found && lookup) {
            if (const std::optional<AppCatalog::Entry> entry = lookup(app.id))
                found = has(entry->nameZh) || has(entry->nameEn);
        }
        if (found)
            kept.append(app);
    }
    return kept;
}

void sortApps(QList<InstalledApp> &apps, AppSortKey key, bool ascending, const NameOrder &names)
{
    const auto byName = [&names](const InstalledApp &a, const InstalledApp &b) {
        return names.compare(a.name, b.name) < 0;
    };
    switch (key) {
    case AppSortKey::Name:
        std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp &a, const InstalledApp &b) {
            const int order = names.compare(a.name, b.name);
            return ascending ? order < 0 : order > 0;
        });
        return;
    case AppSortKey::Size:
        std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp &a, const InstalledApp &b) {
            if (a.totalBytes() != b.totalBytes())
                return ascending ? a.totalBytes() < b.totalBytes() : a.totalBytes() > b.totalBytes();
            return byName(a, b);
        });
        return;
    case AppSortKey::Updated:
        std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp &a, const InstalledApp &b) {
            if (a.updatedAt && b.updatedAt && *a.updatedAt != *b.updatedAt)
                return ascending ? *a.updatedAt < *b.updatedAt : *a.updatedAt > *b.updatedAt;
            if (a.updatedAt.has_value() != b.updatedAt.has_value())
                return a.updatedAt.has_value();
            return byName(a, b);
        });
        return;
    case AppSortKey::Suggested:
        return;
    }
}

void sortSuggested(
    QList<InstalledApp> &apps, const EntryLookup &lookup, const std::optional<OpensMap> &opens, const NameOrder &names)
{
    QHash<QString, int> scores;
    for (const InstalledApp &app : apps) {
        int score = 0;
        for (const UninstallReason &reason : uninstallReasons(app, lookup ? lookup(app.id) : std::nullopt, opens))
            score += reason.weight();
        scores.insert(app.id, score);
    }
    std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp &a, const InstalledApp &b) {
        const int sa = scores.value(a.id);
        const int sb = scores.value(b.id);
        if (sa != sb)
            return sa > sb;
        if (a.totalBytes() != b.totalBytes())
            return a.totalBytes() > b.totalBytes();
        return names.compare(a.name, b.name) < 0;
    });
}

} // namespace Qivo
