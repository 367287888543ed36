// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

class AppState;

// The overlay sheets of the root view. A sheet is opened and closed by its
// kind; the rows are the sheets that show now, in layer order (the order of
// Kind), so the last row is drawn on top and is the one Escape closes. An
// open phone sheet shows only while a phone is connected; an open backup
// browser hides the backups sheet. Main thread only.
//
// Roles:
//   KindRole  "kind"   Kind (as int)  which sheet the row is
class RootSheets : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application state holds the sheets")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool isOverlayOpen READ isOverlayOpen NOTIFY countChanged)
    Q_PROPERTY(bool usesHighlightTint READ usesHighlightTint NOTIFY tintChanged)

public:
    // In layer order, lowest first.
    enum class Kind { Settings, About, DeviceDetails, HardwareCheck, Storage, Profiles, Backups, BackupBrowser };
    Q_ENUM(Kind)

    enum Role { KindRole = Qt::UserRole + 1 };
    Q_ENUM(Role)

    explicit RootSheets(AppState &state);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_shown.size()); }
    bool isOverlayOpen() const { return !m_shown.isEmpty(); }
    // The transfer page tints the window with the highlight colour.
    bool usesHighlightTint() const;

    // Opened: asked for, whether or not it shows yet. Shown: a row.
    bool isOpen(Kind kind) const { return m_open.contains(kind); }
    bool isShown(Kind kind) const { return m_shown.contains(kind); }

    // The sheet's name in the interface language.
    Q_INVOKABLE QString title(Qivo::RootSheets::Kind kind) const;

    Q_INVOKABLE void open(Qivo::RootSheets::Kind kind);
    // Also run by a click on the sheet's backdrop. Closing the backup browser
    // asks it to close its archive, at once or when the running record
    // export ends.
    Q_INVOKABLE void close(Qivo::RootSheets::Kind kind);
    // Closes the sheet drawn on top; false when none shows.
    Q_INVOKABLE bool closeTopmost();
    // The sheets of the phone that was connected: device details, hardware
    // check, storage and profiles.
    void closePhoneSheets();
    // Hides the backup browser without asking it to close its archive: the
    // caller closes the archive itself.
    void hideBackupBrowser();
    // The coordinator's state changed: the open phone sheets show or hide.
    void phoneChanged();

Q_SIGNALS:
    void countChanged();
    void tintChanged();
    // A sheet was opened or closed (also one that does not show).
    void openChanged();

private:
    static bool needsPhone(Kind kind);
    bool showsNow(Kind kind) const;
    void setOpen(Kind kind, bool open);
    void refreshRows();

    QPointer<AppState> m_state;
    QList<Kind> m_open;
    QList<Kind> m_shown; // in layer order
};

} // namespace Qivo
