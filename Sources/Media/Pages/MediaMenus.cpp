// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaMenus.h"

#include "Media/Pages/MediaPageRules.h"
#include "Platform/Text/Localized.h"

namespace Qivo {

using namespace MediaPages;

namespace {

// Three menu sources draw their rows and button titles from MediaPages rules and send what the
// user picks back as signals. The album and filter menus keep the inputs, and titles and rows are
// worked out from them on every call, so nothing here has to be refreshed when an input changes.
// The album setters store a new value and emit inputsChanged, which tells bindings to read again.
// Picking a row only emits a signal: the stored selection stays until it is written from outside.
// The page's sort order and the rules' sort order are separate enums, joined by the pair of
// switches here.
SortOrder sortOf(MediaBrowse::SortOrder order)
{
    switch (order) {
    case MediaBrowse::SortOrder::DateDesc:
        break;
    case MediaBrowse::SortOrder::DateAsc:
        return SortOrder::DateAsc;
    case MediaBrowse::SortOrder::SizeDesc:
        return SortOrder::SizeDesc;
    case MediaBrowse::SortOrder::SizeAsc:
        return SortOrder::SizeAsc;
    }
    return SortOrder::DateDesc;
}

// The inverse of sortOf: an order sent through both comes back the same, so a new order needs a
// case in each.
MediaBrowse::SortOrder browseOrder(SortOrder order)
{
    switch (order) {
    case SortOrder::DateDesc:
        break;
    case SortOrder::DateAsc:
        return MediaBrowse::SortOrder::DateAsc;
    case SortOrder::SizeDesc:
        return MediaBrowse::SortOrder::SizeDesc;
    case SortOrder::SizeAsc:
        return MediaBrowse::SortOrder::SizeAsc;
    }
    return MediaBrowse::SortOrder::DateDesc;
}

} // namespace

MediaAlbumMenu::MediaAlbumMenu(QObject *parent)
    : MenuCardSource(parent)
{
}

void MediaAlbumMenu::setAlbums(const QList<PhotoAlbum> &albums)
{
    if (albums == m_albums)
        return;
    m_albums = albums;
    Q_EMIT inputsChanged();
}

void MediaAlbumMenu::setAssetMatches(const QVariant &matches)
{
    // The model's own hash, shared; a script's map read into one.
    QHash<QString, qint64> hash;
    // Only this exact type takes the short way; any other value is read as a map, and one that
    // gives no map counts as empty and clears the matches.
    if (matches.metaType() == QMetaType::fromType<MediaAssetMatches>()) {
        hash = matches.value<MediaAssetMatches>().matches;
    } else {
        const QVariantMap map = valueFromVariant<QVariantMap>(matches).value_or(QVariantMap());
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            hash.insert(it.key(), it.value().toLongLong());
    }
    // Compared after the conversion, so a script's map with the pairs already held sends no
    // signal.
    if (hash == m_matches)
        return;
    m_matches = std::move(hash);
    Q_EMIT inputsChanged();
}

QVariantMap MediaAlbumMenu::appNames() const
{
    QVariantMap map;
    for (auto it = m_appNames.cbegin(); it != m_appNames.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void MediaAlbumMenu::setAppNames(const QVariantMap &names)
{
    QHash<QString, QString> hash;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        hash.insert(it.key(), it.value().toString());
    if (hash == m_appNames)
        return;
    m_appNames = std::move(hash);
    Q_EMIT inputsChanged();
}

QString MediaAlbumMenu::title() const
{
    // Stays empty when no album has the selected id, for instance before the albums arrive; the
    // title is then the whole library's.
    std::optional<PhotoAlbum> selected;
    if (!m_selected.isEmpty()) {
        for (const PhotoAlbum &album : m_albums) {
            if (album.id == m_selected) {
                selected = album;
                break;
            }
        }
    }
    return albumButtonTitle(selected, m_appNames);
}

QString MediaAlbumMenu::tooltip() const
{
    return albumButtonTooltip(m_phase);
}

QList<DesignSystem::MenuCardItem> MediaAlbumMenu::menuCardItems()
{
    AlbumMenuInput input;
    input.albums = m_albums;
    input.albumsPhase = m_phase;
    // An empty string must become no value here: the rules check the whole library's row only when
    // the optional is unset.
    if (!m_selected.isEmpty())
        input.selectedAlbumID = m_selected;
    input.assetMatches = m_matches;
    input.appNames = m_appNames;
    // The rules say "whole library" with nullopt, the signal with an empty string.
    return albumMenuItems(input, [this](std::optional<QString> id) { Q_EMIT albumChosen(id.value_or(QString())); });
}

MediaFilterMenu::MediaFilterMenu(QObject *parent)
    : MenuCardSource(parent)
{
}

QString MediaFilterMenu::title() const
{
    return filterButtonTitle(MediaBrowse::typeOf(m_filter), m_unexported, sortOf(m_sort));
}

QList<DesignSystem::MenuCardItem> MediaFilterMenu::menuCardItems()
{
    FilterMenuActions actions;
    actions.chooseAll = [this] { Q_EMIT allTypesChosen(); };
    // The rows speak of item types and the signal of the page's filter, so the type is converted
    // on its way out, as the sort order is below.
    actions.chooseType = [this](MediaItem::MediaType type) { Q_EMIT typeChosen(MediaBrowse::filterOf(type)); };
    actions.toggleUnexported = [this] { Q_EMIT unexportedToggled(); };
    actions.chooseSort = [this](SortOrder order) { Q_EMIT sortChosen(browseOrder(order)); };
    return filterMenuItems(MediaBrowse::typeOf(m_filter), m_unexported, sortOf(m_sort), actions);
}

QList<DesignSystem::MenuCardItem> MediaMoreMenu::menuCardItems()
{
    DesignSystem::MenuCardAction remove;
    remove.title = localized(u"media.deleteVerified");
    // The row is shown disabled and so gets no handler; the note under it is the only other
    // content.
    remove.isDisabled = true;
    return { DesignSystem::MenuCardItem::makeAction(remove),
        DesignSystem::MenuCardItem::makeNote(localized(u"media.exportBeforeDelete")) };
}

} // namespace Qivo

#include "moc_MediaMenus.cpp"
