// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Media/Pages/MediaPageTypes.h"

#include "DesignSystem/MenuCard.h"
#include "DesignSystem/OperationPhase.h"
#include "Media/PhotoLibrary/PhotoLibraryRecords.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The header's album menu: the whole library, then the smart albums, the
// user's albums and the source albums that hold scanned items, each with its
// count. Items are built each time the card opens; a choice is a signal the
// view forwards to the media model.
class MediaAlbumMenu : public DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    // The albums, a QList<PhotoAlbum>.
    Q_PROPERTY(QVariant albums READ albumsValue WRITE setAlbumsValue NOTIFY inputsChanged)
    // This menu as the source a menu button opens.
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *menuSource READ menuSource CONSTANT)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase albumsPhase MEMBER m_phase NOTIFY inputsChanged)
    Q_PROPERTY(QString selectedAlbumID MEMBER m_selected NOTIFY inputsChanged)
    // Item id → matched library asset id: a MediaAssetMatches, or a map
    // of them from a script.
    Q_PROPERTY(QVariant assetMatches WRITE setAssetMatches READ assetMatches NOTIFY inputsChanged)
    // Bundle identifier → the installed app's name, for source albums.
    Q_PROPERTY(QVariantMap appNames WRITE setAppNames READ appNames NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title NOTIFY inputsChanged)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY inputsChanged)

public:
    explicit MediaAlbumMenu(QObject *parent = nullptr);

    QList<DesignSystem::MenuCardItem> menuCardItems() override;
    DesignSystem::MenuCardSource *menuSource() { return this; }

    const QList<PhotoAlbum> &albums() const { return m_albums; }
    void setAlbums(const QList<PhotoAlbum> &albums);
    QVariant albumsValue() const { return QVariant::fromValue(m_albums); }
    void setAlbumsValue(const QVariant &albums) { setAlbums(listFromVariant<PhotoAlbum>(albums)); }
    QVariant assetMatches() const { return QVariant::fromValue(MediaAssetMatches { m_matches }); }
    void setAssetMatches(const QVariant &matches);
    QVariantMap appNames() const;
    void setAppNames(const QVariantMap &names);
    QString title() const;
    QString tooltip() const;

Q_SIGNALS:
    void inputsChanged();
    // The album chosen; empty for the whole library.
    void albumChosen(const QString &albumID);

private:
    QList<PhotoAlbum> m_albums;
    DesignSystem::OperationPhase m_phase;
    QString m_selected;
    QHash<QString, qint64> m_matches;
    QHash<QString, QString> m_appNames;
};

// The header's filter menu: type, not yet exported, sort order.
class MediaFilterMenu : public DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::MediaBrowse::TypeFilter selectedFilter MEMBER m_filter NOTIFY inputsChanged)
    Q_PROPERTY(bool showsUnexported MEMBER m_unexported NOTIFY inputsChanged)
    Q_PROPERTY(Qivo::MediaBrowse::SortOrder sortOrder MEMBER m_sort NOTIFY inputsChanged)
    Q_PROPERTY(QString title READ title NOTIFY inputsChanged)
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *menuSource READ menuSource CONSTANT)

public:
    explicit MediaFilterMenu(QObject *parent = nullptr);

    QList<DesignSystem::MenuCardItem> menuCardItems() override;
    DesignSystem::MenuCardSource *menuSource() { return this; }
    QString title() const;

Q_SIGNALS:
    void inputsChanged();
    void allTypesChosen();
    void typeChosen(Qivo::MediaBrowse::TypeFilter type);
    void unexportedToggled();
    void sortChosen(Qivo::MediaBrowse::SortOrder order);

private:
    MediaBrowse::TypeFilter m_filter = MediaBrowse::TypeFilter::AllTypes;
    bool m_unexported = false;
    MediaBrowse::SortOrder m_sort = MediaBrowse::SortOrder::DateDesc;
};

// The action bar's more menu: deletion offered only after a verified export.
class MediaMoreMenu : public DesignSystem::MenuCardSource
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Qivo::DesignSystem::MenuCardSource *menuSource READ menuSource CONSTANT)
public:
    using MenuCardSource::MenuCardSource;
    QList<DesignSystem::MenuCardItem> menuCardItems() override;
    DesignSystem::MenuCardSource *menuSource() { return this; }
};

} // namespace Qivo
