// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaActionBarModel.h"
#include "Media/Model/MediaExports.h"

#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workspace/FileManager.h"

#include <QSet>

namespace Qivo {

// Holds the values bound in from the media model and works out the bar's buttons, export title and
// status line from them. Nothing derived is stored: each read gathers the current values with
// input() or a copy of m_status and passes them to the rules in MediaPages. Every setter reports
// through the single signal changed, which makes the bound properties read again. The filtered
// list can also arrive from a followed filters source, which reaches the same setFilteredItems.
MediaActionBarModel::MediaActionBarModel(QObject *parent)
    : QObject(parent)
    , openFolder([](const QString &folder) { FileManager::openFolder(folder); })
    , m_moreMenu(new MediaMoreMenu(this))
{
}

QVariant MediaActionBarModel::syncsWithICloud() const
{
    return m_syncs ? QVariant(*m_syncs) : QVariant();
}

void MediaActionBarModel::setSyncsWithICloud(const QVariant &value)
{
    // Null and invalid both mean unknown, which stays apart from a plain false.
    const std::optional<bool> syncs = value.isNull() || !value.isValid() ? std::nullopt : std::optional(value.toBool());
    setIfChanged(this, m_syncs, syncs, &MediaActionBarModel::changed);
}

QVariant MediaActionBarModel::exportResult() const
{
    return m_status.result ? QVariant::fromValue(*m_status.result) : QVariant();
}

void MediaActionBarModel::setExportResult(const QVariant &value)
{
    const std::optional<MediaExportResult> result = valueFromVariant<MediaExportResult>(value);
    setIfChanged(this, m_status.result, std::move(result), &MediaActionBarModel::changed);
}

void MediaActionBarModel::setSelectedIDs(const QStringList &ids)
{
    setIfChanged(this, m_selected, ids, &MediaActionBarModel::changed);
}

void MediaActionBarModel::setFilteredItems(const MediaItemView &items)
{
    // Compared before the assignment below; afterwards the two would always be equal.
    const bool same = items == m_items;
    // An equal list made anew is held too: the old one would stay alive
    // beside the list the grid holds.
    m_items = items;
    if (!same)
        Q_EMIT changed();
}

void MediaActionBarModel::setFilters(MediaFiltersSource *filters)
{
    // Following reads the list at once, so setFilteredItems may already run, and emit, inside this
    // call.
    if (!m_feed.follow(this, filters, [this](const MediaItemView &items) { setFilteredItems(items); }))
        return;
    // Without this a source followed earlier would go on emitting changed here.
    for (const QMetaObject::Connection &connection : std::as_const(m_filterInputs))
        disconnect(connection);
    m_filterInputs.clear();
    if (filters) {
        const auto changedInput = [this] { Q_EMIT changed(); };
        // These four are what filtersActive() reads; a new condition there needs its signal
        // connected here as well. The list itself comes through the feed.
        m_filterInputs = { connect(filters, &MediaFiltersSource::selectedAlbumIDChanged, this, changedInput),
            connect(filters, &MediaFiltersSource::selectedFilterChanged, this, changedInput),
            connect(filters, &MediaFiltersSource::showsUnexportedChanged, this, changedInput),
            connect(filters, &MediaFiltersSource::searchTextChanged, this, changedInput) };
    }
    Q_EMIT changed();
}

bool MediaActionBarModel::filtersActive() const
{
    // Null when no filters are followed or their object has been destroyed, and then nothing
    // counts as active.
    const MediaFiltersSource *filters = m_feed.filters();
    return filters
        && (!filters->selectedAlbumIDText().isEmpty()
            || filters->selectedFilterValue() != MediaBrowse::TypeFilter::AllTypes || filters->showsUnexported()
            || !filters->searchText().isEmpty());
}

void MediaActionBarModel::setSelectedByteCount(double bytes)
{
    setIfChanged(this, m_selectedBytes, qint64(bytes), &MediaActionBarModel::changed);
}

void MediaActionBarModel::setFilteredByteCount(double bytes)
{
    setIfChanged(this, m_filteredBytes, qint64(bytes), &MediaActionBarModel::changed);
}

void MediaActionBarModel::setLibrarySummary(int count)
{
    // A count of 0 or -1 is stored as none, and librarySummary() gives it back as 0.
    const std::optional<int> summary = count >= 1 ? std::optional(count) : std::nullopt;
    setIfChanged(this, m_status.librarySummary, summary, &MediaActionBarModel::changed);
}

MediaPages::ActionBarInput MediaActionBarModel::input() const
{
    MediaPages::ActionBarInput in;
    in.selectionMode = m_selectionMode;
    in.exportRunning = m_exportRunning;
    in.deleteRunning = m_deleteRunning;
    in.selectionVerified = m_selectionVerified;
    in.canResume = m_canResume;
    in.syncsWithICloud = m_syncs;
    in.hasResult = m_status.result.has_value();
    // Stays false for a result without a single verified item, which hasResult alone would not
    // tell.
    in.resultVerifiedAny = m_status.result && m_status.result->verifiedCount() >= 1;
    in.selectionEmpty = m_selected.isEmpty();
    in.filteredEmpty = m_items.isEmpty();
    // A set keeps the test below linear; searching the list of ids for each item would grow with
    // the product of both sizes.
    const QSet<QString> selected(m_selected.cbegin(), m_selected.cend());
    // True for an empty list as well, which is why filteredEmpty is passed beside it. Selected ids
    // outside the filter do not matter: with a, b and c selected and a and b listed, this is true.
    in.allFilteredSelected = std::all_of(
        m_items.cbegin(), m_items.cend(), [&](const MediaItem &item) { return selected.contains(item.id); });
    return in;
}

MediaPages::ActionBarState MediaActionBarModel::state() const
{
    return MediaPages::actionBarState(input());
}

QString MediaActionBarModel::exportTitle() const
{
    // An empty key means no title and is not looked up.
    const QString key = state().exportTitleKey;
    return key.isEmpty() ? QString() : localized(key);
}

QString MediaActionBarModel::statusText() const
{
    // Filled in on a copy, so m_status keeps only what was set and no count in it can go stale.
    MediaPages::StatusInput status = m_status;
    status.selectedBytes = m_selectedBytes;
    status.filteredBytes = m_filteredBytes;
    status.filtersActive = filtersActive();
    status.selectedCount = int(m_selected.size());
    status.filteredCount = int(m_items.size());
    return MediaPages::statusText(status);
}

QString MediaActionBarModel::statusTooltip() const
{
    if (!m_status.result)
        return {};
    const auto &failure = m_status.result->failure;
    // With nothing verified there are no files to show, so the tooltip is the failure or, without
    // one, the status line itself. From one verified item on, the hint to show the files is given,
    // below the failure if there is one.
    if (m_status.result->verifiedCount() < 1)
        return failure ? MediaExports::failureText(*failure) : statusText();
    const QString showFiles = localized(u"media.export.showFiles");
    return failure ? MediaExports::failureText(*failure) + u'\n' + showFiles : showFiles;
}

QString MediaActionBarModel::resultFolder() const
{
    return m_status.result ? m_status.result->destination : QString();
}

void MediaActionBarModel::openResultFolder() const
{
    // The opener is a public member that can be set empty, and calling an empty std::function
    // throws.
    if (const QString folder = resultFolder(); !folder.isEmpty() && openFolder)
        openFolder(folder);
}

} // namespace Qivo

#include "moc_MediaActionBarModel.cpp"
