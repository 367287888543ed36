/*
 * Copies legend entries and storage segments into lists of string-keyed maps, in the same order.
 * The keys are the names QML looks up, so renaming one here breaks its readers there.
 */
#pragma once

// The dashboard's value records as the maps QML lists read.

#include "Dashboard/DashboardRules.h"

#include <QVariantList>
#include <QVariantMap>

namespace Qivo {

inline QVariantList legendValues(const QList<LegendEntry> &legend)
{
    QVariantList list;
    for (const LegendEntry &entry : legend)
        list.append(QVariantMap {{QStringLiteral("title"), entry.title}, {QStringLiteral("value"), entry.value},
                                 {QStringLiteral("tint"), entry.tint}});
    return list;
}

inline QVariantList segmentValues(const QList<StorageSegment> &segments)
{
    QVariantList list;
    // The value becomes a double, JavaScript's number type, exact for whole numbers up to 2^53.
    for (const StorageSegment &segment : segments)
        list.append(QVariantMap {{QStringLiteral("id"), segment.id}, {QStringLiteral("value"), double(segment.value)},
                                 {QStringLiteral("tint"), segment.tint}});
    return list;
}

} // namespace Qivo
