// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "Media/Library/MediaCatalogSource.h"
#include "Media/Library/MediaItem.h"
#include "Media/Pages/MediaGridModel.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Qivo::DesignSystem {
class MenuCardPresenter;
}

namespace Qivo {

// The page's actions that wait for the user: the delete confirmation and the
// export folder chooser. Each notes the phone's connection, its UDID and the
// selection before it waits and acts only when all three are unchanged
// afterwards, so a choice made for one phone or selection never reaches
// another.
class MediaPageDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected MEMBER m_connected NOTIFY inputsChanged)
    Q_PROPERTY(QString udid MEMBER m_udid NOTIFY inputsChanged)
    Q_PROPERTY(QString connectionID MEMBER m_connectionID NOTIFY inputsChanged)
    Q_PROPERTY(QStringList selectedIDs MEMBER m_selected NOTIFY inputsChanged)
    Q_PROPERTY(QVariant syncsWithICloud MEMBER m_syncs NOTIFY inputsChanged)
    // The scanner, read when asked for the selection's items: holding its
    // list here would make the scanner copy the whole catalogue at its next
    // thumbnail.
    Q_PROPERTY(Qivo::MediaCatalogSource *catalog READ catalog WRITE setCatalog NOTIFY inputsChanged)

public:
    explicit MediaPageDialogs(QObject *parent = nullptr);

    MediaCatalogSource *catalog() const { return m_catalog; }
    void setCatalog(MediaCatalogSource *catalog);

    // The catalogue's items that are selected, in catalogue order: what the
    // library's held-back and shared counts are asked about.
    QList<MediaItem> selectedCatalogItems() const;
    Q_INVOKABLE QVariant selectedCatalogItemsValue() const { return QVariant::fromValue(selectedCatalogItems()); }
    // Shows the delete confirmation through the presenter (nothing without
    // one, or without a phone).
    Q_INVOKABLE void confirmDelete(Qivo::DesignSystem::MenuCardPresenter *presenter, int heldCount, int sharedCount);
    // Notes the phone and the selection before the folder panel opens; false
    // when no phone is connected (the panel then stays shut).
    Q_INVOKABLE bool beginFolderChoice();
    // The panel's answer: an export into the folder when nothing moved on.
    Q_INVOKABLE void finishFolderChoice(const QUrl &folder);
    // Both around the desktop's folder chooser, opened at `startFolder`.
    Q_INVOKABLE void chooseExportFolder(const QUrl &startFolder);

    bool isCurrent(const QString &connectionID, const QString &udid, const QStringList &selection) const;

Q_SIGNALS:
    void inputsChanged();
    void deleteConfirmed();
    void exportRequested(const QUrl &folder);

private:
    bool m_connected = false;
    QString m_udid;
    QString m_connectionID;
    QStringList m_selected;
    QVariant m_syncs;
    int m_folderAsk = 0; // the chooser's request being answered
    QPointer<MediaCatalogSource> m_catalog;
    struct Noted
    {
        QString connectionID;
        QString udid;
        QStringList selection;
    };
    std::optional<Noted> m_folderChoice;
};

} // namespace Qivo
