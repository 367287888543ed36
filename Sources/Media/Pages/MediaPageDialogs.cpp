// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaPageDialogs.h"

#include "DesignSystem/ActionIntercept.h"
#include "DesignSystem/MenuCard.h"
#include "Media/Pages/MediaPageRules.h"
#include "Platform/FileChooser/FileChooser.h"
#include "Platform/Text/Localized.h"

#include <QPointer>
#include <QSet>

namespace Qivo {

namespace {

// Two questions are put to the user, and each answer is checked against the state it was asked in.
// The delete question carries its copies of the connection, UDID and selection inside the confirm
// handler, while the folder choice keeps them in m_folderChoice until finishFolderChoice takes
// them. Both end in isCurrent, and only then is a signal emitted; the deletion or export itself is
// left to whoever listens. Selections are compared as sets, so another order or a repeated id is
// no change.
bool sameSet(const QStringList &a, const QStringList &b)
{
    return QSet<QString>(a.cbegin(), a.cend()) == QSet<QString>(b.cbegin(), b.cend());
}

} // namespace

MediaPageDialogs::MediaPageDialogs(QObject *parent)
    : QObject(parent)
{
}

void MediaPageDialogs::setCatalog(MediaCatalogSource *catalog)
{
    if (catalog == m_catalog)
        return;
    m_catalog = catalog;
    Q_EMIT inputsChanged();
}

QList<MediaItem> MediaPageDialogs::selectedCatalogItems() const
{
    const QSet<QString> selected(m_selected.cbegin(), m_selected.cend());
    QList<MediaItem> items;
    // The catalogue is held by a QPointer, so this also covers one destroyed since it was set.
    if (!m_catalog)
        return items;
    // Read through a const list: a non-const walk would copy the catalogue
    // it shares with the scanner.
    const QList<MediaItem> all = listFromVariant<MediaItem>(m_catalog->itemsValue());
    for (const MediaItem &item : all) {
        if (selected.contains(item.id))
            items.append(item);
    }
    return items;
}

// The connection flag is tested too: after a disconnect the ids may still match, yet the answer
// must not count.
bool MediaPageDialogs::isCurrent(const QString &connectionID, const QString &udid, const QStringList &selection) const
{
    return m_connected && m_connectionID == connectionID && m_udid == udid && sameSet(m_selected, selection);
}

void MediaPageDialogs::confirmDelete(DesignSystem::MenuCardPresenter *presenter, int heldCount, int sharedCount)
{
    if (!m_connected)
        return;
    // Three states: an unset or null value means not known yet. A bare toBool() would make that
    // false, and the message would lose its line about the unknown sync state.
    const std::optional<bool> syncs
        = m_syncs.isValid() && !m_syncs.isNull() ? std::optional(m_syncs.toBool()) : std::nullopt;
    // The count is the selection's, even for ids the catalogue no longer has.
    const QString message = MediaPages::deleteMessage(int(m_selected.size()), syncs, heldCount, sharedCount);
    if (!presenter)
        return;
    DesignSystem::ActionInterceptRequest request;
    request.title = localized(u"media.deleteTitle");
    request.message = message;
    request.primaryTitle = localized(u"media.deleteVerified");
    request.secondaryTitle = localized(u"common.cancel");
    request.role = DesignSystem::ActionInterceptRole::Destructive;
    request.isPrimaryEnabled = [] { return true; };
    // Copied now, as the handler runs later: reading the members then would compare the present
    // state with itself.
    const QString connectionID = m_connectionID;
    const QString udid = m_udid;
    const QStringList selection = m_selected;
    // The presenter owns the request and may outlive this object; the handler then finds a null
    // pointer and does nothing.
    QPointer<MediaPageDialogs> self(this);
    request.onConfirm = [self, connectionID, udid, selection] {
        if (self && self->isCurrent(connectionID, udid, selection))
            Q_EMIT self->deleteConfirmed();
    };
    request.onCancel = [] {};
    presenter->presentDialog(std::move(request));
}

bool MediaPageDialogs::beginFolderChoice()
{
    if (!m_connected) {
        // Drops the note of an earlier choice too, so an answer still to come finds none.
        m_folderChoice.reset();
        return false;
    }
    m_folderChoice = Noted { m_connectionID, m_udid, m_selected };
    return true;
}

void MediaPageDialogs::finishFolderChoice(const QUrl &folder)
{
    // Takes the note out before anything is tested, so one note serves one answer at most, even an
    // empty or outdated one.
    const std::optional<Noted> noted = std::exchange(m_folderChoice, std::nullopt);
    if (!noted || !folder.isValid() || folder.isEmpty())
        return;
    if (!isCurrent(noted->connectionID, noted->udid, noted->selection))
        return;
    Q_EMIT exportRequested(folder);
}

void MediaPageDialogs::chooseExportFolder(const QUrl &startFolder)
{
    if (!beginFolderChoice())
        return;
    FileChoiceRequest request;
    request.kind = FileChoiceRequest::Kind::Folder;
    request.acceptLabel = localized(u"media.chooseFolder");
    request.startFolder = startFolder.isLocalFile() ? startFolder.toLocalFile() : QString();
    // Numbers the question. If a chooser is opened as 1 and another as 2, a late answer to 1 no
    // longer equals m_folderAsk and returns without touching the note made for 2.
    const int ask = ++m_folderAsk;
    FileChooser::application().ask(request, this, [this, ask](const std::optional<QStringList> &paths) {
        if (ask != m_folderAsk)
            return;
        // An answer without paths drops the note, so nothing is exported.
        if (paths)
            finishFolderChoice(QUrl::fromLocalFile(paths->first()));
        else
            m_folderChoice.reset();
    });
}

} // namespace Qivo

#include "moc_MediaPageDialogs.cpp"
