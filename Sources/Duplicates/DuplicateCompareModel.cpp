// SPDX-License-Identifier: GPL-3.0-or-later
#include "Duplicates/DuplicateCompareModel.h"

#include "Duplicates/DuplicateRecords.h"
#include "Duplicates/DuplicateRows.h"
#include "Media/Model/MediaDuplicateState.h"
#include "Platform/Text/DateText.h"
#include "Platform/Text/Localized.h"

#include <QFileInfo>

namespace Qivo {

// Serves the compared photos as list rows whose labels and facts are worked out on each read
// instead of being stored. setResources replaces the rows; data then looks up the media item by id
// and builds the facts from it, while the keep or delete line comes from the shared duplicate
// state. That state is held by reference, so it must outlive the model's use of it. Its selection
// and group signals refresh only the label and mark roles, as the facts do not depend on it.
DuplicateCompareModel::DuplicateCompareModel(
    MediaDuplicateState &state, std::function<std::optional<MediaItem>(const QString &)> itemWithID, QObject *parent)
    : QAbstractListModel(parent)
    , m_state(state)
    , m_itemWithID(std::move(itemWithID))
{
    const auto relabel = [this] {
        // An empty model has no first or last row to name as the changed range.
        if (!m_resources.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(m_resources.size()) - 1), { KeepTextRole, IsMarkedRole });
    };
    connect(&m_state, &MediaDuplicateState::selectionChanged, this, relabel);
    connect(&m_state, &MediaDuplicateState::groupsChanged, this, relabel);
}

void DuplicateCompareModel::setResources(const QList<DuplicateCompareResource> &resources)
{
    beginResetModel();
    m_resources = resources;
    endResetModel();
}

QList<DuplicateCompareModel::Fact> DuplicateCompareModel::facts(const MediaItem &item)
{
    QList<Fact> list;
    // Unknown dimensions leave the entry out, so later facts move up and a fact's position does
    // not tell its kind.
    if (item.pixelWidth >= 1 && item.pixelHeight >= 1)
        list.append({ FactKind::Dimensions,
            QString::number(item.pixelWidth) + QStringLiteral(" \u00d7 ") + QString::number(item.pixelHeight) });
    const QString extension = QFileInfo(item.name).suffix();
    if (!extension.isEmpty() && item.name.contains(QLatin1Char('.')))
        list.append({ FactKind::Format, extension.toUpper() });
    list.append({ FactKind::Size, mediaSizeText(item.size) });
    if (item.date)
        list.append({ FactKind::Date, mediumDateTimeText(*item.date) });
    return list;
}

// Pairs facts by kind, since either list may lack some. A kind missing from the others counts as
// different. With Dimensions, Format and Size in both and only Size differing, bit 2 is set and
// the mask is 4.
int DuplicateCompareModel::brightMask(const QList<Fact> &own, const QList<Fact> &others)
{
    int mask = 0;
    for (qsizetype k = 0; k < own.size(); ++k) {
        bool same = false;
        for (const Fact &other : others) {
            if (other.kind == own[k].kind)
                same = other.text == own[k].text;
        }
        if (!same)
            mask |= 1 << k;
    }
    return mask;
}

// Finds the first group holding every compared photo; members that are not being compared do not
// matter. Null when no group holds them all.
const DuplicateGroup *DuplicateCompareModel::matchingGroup() const
{
    for (const DuplicateGroup &group : m_state.groups()) {
        bool all = true;
        for (const DuplicateCompareResource &r : m_resources)
            all = all && group.itemIDs.contains(r.id);
        if (all)
            return &group;
    }
    return nullptr;
}

QString DuplicateCompareModel::keepLabel(const QString &resourceID) const
{
    // The mark is tested first, so a photo marked for deletion never shows a reason to keep it.
    if (m_state.selection().contains(resourceID))
        return localized(u"media.duplicates.willDelete");
    const DuplicateGroup *group = matchingGroup();
    // Only the group's first member can carry the reason, because keepReason explains why that one
    // leads. The others, and a first member without a reason, get the plain keep text.
    if (group && !group->itemIDs.isEmpty() && group->itemIDs.first() == resourceID && group->keepReason)
        return localized(u"media.duplicates.keepBecause", localized(textKey(*group->keepReason)));
    return localized(u"media.duplicates.keep");
}

QString DuplicateCompareModel::title() const
{
    return localized(u"media.duplicates.compare");
}

QString DuplicateCompareModel::hint() const
{
    return localized(u"media.duplicates.compareHint");
}

void DuplicateCompareModel::close()
{
    if (onClose)
        onClose();
}

int DuplicateCompareModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_resources.size());
}

QVariant DuplicateCompareModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_resources.size())
        return {};
    const DuplicateCompareResource &resource = m_resources[index.row()];
    // The item can be absent; the facts are then empty, the mask 0 and the ratio the fallback,
    // while id, file, label and mark still work.
    const auto item = m_itemWithID ? m_itemWithID(resource.id) : std::nullopt;
    switch (role) {
    case ResourceIDRole:
        return resource.id;
    case FileURLRole:
        return resource.fileURL;
    case KeepTextRole:
        return keepLabel(resource.id);
    case IsMarkedRole:
        return m_state.selection().contains(resource.id);
    case FactsRole: {
        QStringList texts;
        if (item) {
            for (const Fact &fact : facts(*item))
                texts.append(fact.text);
        }
        return texts;
    }
    // The bits index the list FactsRole returns, as both come from facts() on the same item.
    case BrightFactsRole: {
        if (!item)
            return 0;
        const QList<Fact> own = facts(*item);
        for (const DuplicateCompareResource &other : m_resources) {
            if (other.id == resource.id)
                continue;
            const auto reference = m_itemWithID ? m_itemWithID(other.id) : std::nullopt;
            // Returns on the first row with another id, so row 0 is compared with row 1 and later
            // rows with row 0. A reference without an item gives 0, and no further row is tried.
            return reference ? brightMask(own, facts(*reference)) : 0;
        }
        return 0;
    }
    case FallbackRatioRole:
        // Both sides must be at least 1, which also rules out dividing by zero; the cast keeps the
        // fraction, so 3000 by 4000 gives 0.75 and not 0.
        if (item && item->pixelWidth >= 1 && item->pixelHeight >= 1)
            return double(item->pixelWidth) / item->pixelHeight;
        return 4.0 / 3.0;
    default:
        return {};
    }
}

QHash<int, QByteArray> DuplicateCompareModel::roleNames() const
{
    return { { ResourceIDRole, "resourceID" }, { FileURLRole, "fileURL" }, { KeepTextRole, "keepText" },
        { IsMarkedRole, "isMarked" }, { FactsRole, "facts" }, { BrightFactsRole, "brightFacts" },
        { FallbackRatioRole, "fallbackRatio" } };
}

} // namespace Qivo

#include "moc_DuplicateCompareModel.cpp"
