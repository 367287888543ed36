// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateRecords.h"

#include "Platform/Text/Localized.h"

namespace Qivo {

namespace DuplicateDetector {

// Gives duplicate records their fixed order and their text forms. keeperOrder compares size, date
// and id in turn, and each step decides only when the ones before it are equal. The keep reasons
// are turned into raw values and back, and into the keys of their localized texts.
bool keeperOrder(const QString &idA, const std::optional<QDateTime> &dateA, qint64 sizeA, const QString &idB,
    const std::optional<QDateTime> &dateB, qint64 sizeB)
{
    if (sizeA != sizeB)
        return sizeA > sizeB;
    if (dateA != dateB) {
        if (!dateA)
            return false;
        if (!dateB)
            return true;
        if (*dateA != *dateB)
            return *dateA < *dateB;
    }
    // Reached with equal dates or with none on either side. The strict comparison keeps this a
    // strict weak order, as std::sort needs.
    return idA < idB;
}

} // namespace DuplicateDetector

QString duplicateGroupID(const DuplicateGroup &group)
{
    return group.itemIDs.join(QLatin1Char('|'));
}

QString rawValue(DuplicateKeepReason reason)
{
    switch (reason) {
    case DuplicateKeepReason::Faces:
        return QStringLiteral("faces");
    case DuplicateKeepReason::Sharpness:
        return QStringLiteral("sharpness");
    case DuplicateKeepReason::Aesthetics:
        return QStringLiteral("aesthetics");
    case DuplicateKeepReason::Resolution:
        return QStringLiteral("resolution");
    }
    // Reached only by a value outside the four reasons.
    return {};
}

std::optional<DuplicateKeepReason> duplicateKeepReasonFromRawValue(const QString &raw)
{
    // Searches through rawValue, so both directions share one spelling, and case matters. A new
    // reason has to be added to this list too, or its raw value will not be read back.
    for (auto reason : { DuplicateKeepReason::Faces, DuplicateKeepReason::Sharpness, DuplicateKeepReason::Aesthetics,
             DuplicateKeepReason::Resolution }) {
        if (rawValue(reason) == raw)
            return reason;
    }
    return std::nullopt;
}

QString textKey(DuplicateKeepReason reason)
{
    switch (reason) {
    case DuplicateKeepReason::Faces:
        return Qivo::textKey(u"media.duplicates.reason.faces").toString();
    case DuplicateKeepReason::Sharpness:
        return Qivo::textKey(u"media.duplicates.reason.sharpness").toString();
    case DuplicateKeepReason::Aesthetics:
        return Qivo::textKey(u"media.duplicates.reason.aesthetics").toString();
    case DuplicateKeepReason::Resolution:
        return Qivo::textKey(u"media.duplicates.reason.resolution").toString();
    }
    return {};
}

} // namespace Qivo
