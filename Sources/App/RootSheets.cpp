// SPDX-License-Identifier: GPL-3.0-or-later
#include "App/RootSheets.h"

#include "App/AppState.h"
#include "Backup/Browser/BackupBrowserModel.h"
#include "Platform/Text/Localized.h"

#include <algorithm>

namespace Qivo {

namespace {

using Kind = RootSheets::Kind;

// Two lists drive the sheets: those asked for, and those that show now, which are the model's
// rows. Opening or closing changes the first list, and refreshRows then brings the second in line
// by asking showsNow about each kind, announcing every row it removes or inserts. A change of the
// phone's connection takes the same path but leaves the first list alone, so a phone sheet that is
// still open comes back on reconnecting.
const QList<Kind> &allKinds()
{
    static const QList<Kind> kinds { Kind::Settings, Kind::About, Kind::DeviceDetails, Kind::HardwareCheck,
        Kind::Storage, Kind::Profiles, Kind::Backups, Kind::BackupBrowser };
    return kinds;
}

QStringView titleKey(Kind kind)
{
    switch (kind) {
    case Kind::Settings:
        return textKey(u"settings.title");
    case Kind::About:
        return textKey(u"menu.about");
    case Kind::DeviceDetails:
        return textKey(u"menu.phone.details");
    case Kind::HardwareCheck:
        return textKey(u"hardware.open");
    case Kind::Storage:
        return textKey(u"dashboard.storage");
    case Kind::Profiles:
        return textKey(u"profiles.menu");
    case Kind::Backups:
        return textKey(u"dashboard.viewBackups");
    case Kind::BackupBrowser:
        return textKey(u"backupBrowser.title");
    }
    // Reached only by a value outside the enumeration.
    return textKey(u"settings.title");
}

} // namespace

RootSheets::RootSheets(AppState &state)
    : QAbstractListModel(&state)
    , m_state(&state)
{
    // Sent on every tab change, also when the tint stays the same; a binding then reads
    // usesHighlightTint again.
    connect(&state, &AppState::selectedTabChanged, this, &RootSheets::tintChanged);
}

int RootSheets::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no rows of its own.
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant RootSheets::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return role == KindRole ? QVariant(int(m_shown.at(index.row()))) : QVariant();
}

QHash<int, QByteArray> RootSheets::roleNames() const
{
    return { { KindRole, "kind" } };
}

QString RootSheets::title(Kind kind) const
{
    return localized(titleKey(kind));
}

bool RootSheets::usesHighlightTint() const
{
    return m_state && m_state->selectedTab() == AppState::Tab::Transfer;
}

bool RootSheets::needsPhone(Kind kind)
{
    return kind == Kind::DeviceDetails || kind == Kind::HardwareCheck || kind == Kind::Storage
        || kind == Kind::Profiles;
}

bool RootSheets::showsNow(Kind kind) const
{
    if (!isOpen(kind))
        return false;
    if (needsPhone(kind))
        return m_state && m_state->deviceCoordinator()->isConnected();
    // Asks whether the browser is open, not whether it is shown: the answer then does not depend
    // on how far refreshRows has got with the rows.
    if (kind == Kind::Backups)
        return !isOpen(Kind::BackupBrowser);
    return true;
}

void RootSheets::phoneChanged()
{
    refreshRows();
}

void RootSheets::open(Kind kind)
{
    setOpen(kind, true);
}

void RootSheets::close(Kind kind)
{
    setOpen(kind, false);
    if (kind == Kind::BackupBrowser && m_state)
        m_state->backupBrowser()->requestClose();
}

bool RootSheets::closeTopmost()
{
    if (m_shown.isEmpty())
        return false;
    // With the backups sheet and the backup browser both open, only the browser is a row. The
    // first call closes it, which brings the backups sheet back as a row, and the second call
    // closes that one.
    close(m_shown.last());
    return true;
}

void RootSheets::closePhoneSheets()
{
    for (Kind kind : { Kind::DeviceDetails, Kind::HardwareCheck, Kind::Storage, Kind::Profiles })
        setOpen(kind, false);
}

void RootSheets::hideBackupBrowser()
{
    setOpen(Kind::BackupBrowser, false);
}

void RootSheets::setOpen(Kind kind, bool open)
{
    // Keeps each kind at most once in m_open, so one removeOne is enough to close it, and a
    // repeated call sends no signal.
    if (isOpen(kind) == open)
        return;
    if (open)
        m_open.append(kind);
    else
        m_open.removeOne(kind);
    // The rows are settled before openChanged, so its receivers find isShown and count up to date.
    refreshRows();
    Q_EMIT openChanged();
}

void RootSheets::refreshRows()
{
    const int before = count();
    // Both lists are in layer order: remove the rows that went, from the
    // end, then insert the ones that came at their places.
    for (int row = int(m_shown.size()) - 1; row >= 0; --row) {
        // Going from the end, a removal does not shift the rows still to be checked.
        if (showsNow(m_shown.at(row)))
            continue;
        beginRemoveRows({}, row, row);
        m_shown.removeAt(row);
        endRemoveRows();
    }
    // m_open is in the order of asking, so the layer order has to come from this list.
    for (Kind kind : allKinds()) {
        if (!showsNow(kind) || m_shown.contains(kind))
            continue;
        // The first shown kind of a higher layer marks the place. With Settings and Storage shown,
        // DeviceDetails finds Storage at 1 and becomes row 1; with no higher kind it goes to the
        // end.
        const auto at = std::find_if(m_shown.cbegin(), m_shown.cend(), [kind](Kind shown) { return shown > kind; });
        const int row = int(at - m_shown.cbegin());
        beginInsertRows({}, row, row);
        m_shown.insert(row, kind);
        endInsertRows();
    }
    // When the browser takes the place of the backups sheet, one row goes and one comes: the count
    // is the same and no signal is sent.
    if (count() != before)
        Q_EMIT countChanged();
}

} // namespace Qivo

#include "moc_RootSheets.cpp"
