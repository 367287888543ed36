// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "DesignSystem/OperationPhase.h"
#include "Media/Pages/MediaMenus.h"
#include "Media/Pages/MediaPageRules.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace Qivo::DesignSystem {
class ActionInterceptForm;
}

namespace Qivo {

// The media page's frame: which screen shows (the offline page, the cable
// notice, a state screen or the working page), the one overlay layer, the
// duplicates header's button, and the watches that start work by themselves
// (activation for each new phone, a scan once a locked phone opens, closing
// a viewer whose item left the catalogue). The view binds the phone's and
// the scanner's state in and forwards the signals to the media model.
class MediaPageState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool connected MEMBER m_connected WRITE setConnected NOTIFY inputsChanged)
    Q_PROPERTY(bool wireless MEMBER m_wireless NOTIFY inputsChanged)
    Q_PROPERTY(QString udid MEMBER m_udid WRITE setUdid NOTIFY inputsChanged)
    // How many items the scanner's catalogue holds: only whether it is empty counts.
    Q_PROPERTY(int catalogueCount READ catalogueCount WRITE setCatalogueCount NOTIFY inputsChanged)
    Q_PROPERTY(bool accessRestricted MEMBER m_accessRestricted WRITE setAccessRestricted NOTIFY inputsChanged)
    Q_PROPERTY(bool scanning MEMBER m_scanning NOTIFY inputsChanged)
    Q_PROPERTY(bool hasOpenSession MEMBER m_hasOpenSession NOTIFY inputsChanged)
    Q_PROPERTY(bool catalogComplete MEMBER m_catalogComplete NOTIFY inputsChanged)
    Q_PROPERTY(bool listingFailed MEMBER m_listingFailed WRITE setListingFailed NOTIFY inputsChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase phase MEMBER m_phase NOTIFY inputsChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase previewPhase MEMBER m_previewPhase NOTIFY inputsChanged)
    Q_PROPERTY(Qivo::DesignSystem::OperationPhase deletePhase MEMBER m_deletePhase NOTIFY inputsChanged)
    Q_PROPERTY(bool hasExportResult MEMBER m_hasExportResult NOTIFY inputsChanged)
    Q_PROPERTY(bool hasComparison MEMBER m_hasComparison NOTIFY inputsChanged)
    // The viewer's item is in the catalogue (the viewer shows).
    Q_PROPERTY(bool viewerItemExists MEMBER m_viewerItemExists NOTIFY inputsChanged)
    // A viewer item is named but the catalogue lacks it: one value, so the
    // watch never sees a half-updated pair.
    Q_PROPERTY(bool viewerItemMissing MEMBER m_viewerItemMissing WRITE setViewerItemMissing NOTIFY inputsChanged)
    Q_PROPERTY(bool duplicateScanRunning MEMBER m_duplicateRunning NOTIFY inputsChanged)
    Q_PROPERTY(bool hasDuplicateGroups MEMBER m_hasGroups NOTIFY inputsChanged)
    Q_PROPERTY(bool isSelecting MEMBER m_isSelecting NOTIFY inputsChanged)
    Q_PROPERTY(int selectedCount MEMBER m_selectedCount NOTIFY inputsChanged)

    Q_PROPERTY(Content content READ content NOTIFY inputsChanged)
    Q_PROPERTY(QString stateTitle READ stateTitle NOTIFY inputsChanged)
    Q_PROPERTY(bool stateSpinner READ stateSpinner NOTIFY inputsChanged)
    Q_PROPERTY(bool stateRetry READ stateRetry NOTIFY inputsChanged)
    Q_PROPERTY(Overlay overlay READ overlay NOTIFY inputsChanged)
    Q_PROPERTY(QString overlayMessage READ overlayMessage NOTIFY inputsChanged)
    Q_PROPERTY(HeaderButton duplicatesButton READ duplicatesButton NOTIFY inputsChanged)
    Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY inputsChanged)
    // The failure notice or preview failure card of the overlay, with its
    // one close button; null while the overlay is another one.
    Q_PROPERTY(Qivo::DesignSystem::ActionInterceptForm *noticeForm READ noticeForm NOTIFY noticeChanged)
    // The header's menus, owned here.
    Q_PROPERTY(Qivo::MediaAlbumMenu *albumMenu READ albumMenu CONSTANT)
    Q_PROPERTY(Qivo::MediaFilterMenu *filterMenu READ filterMenu CONSTANT)

public:
    enum class Content { Offline, NeedsCable, StateScreen, Working };
    Q_ENUM(Content)
    enum class Overlay {
        None,
        Viewer,
        PreviewPreparing,
        PreviewFailed,
        Compare,
        ExportFailed,
        DeleteFailed,
        ListingFailed
    };
    Q_ENUM(Overlay)
    enum class HeaderButton { None, Cancel, Rescan };
    Q_ENUM(HeaderButton)

    explicit MediaPageState(QObject *parent = nullptr);

    void setConnected(bool connected);
    int catalogueCount() const { return m_catalogueCount; }
    void setCatalogueCount(int count);
    void setUdid(const QString &udid);
    void setAccessRestricted(bool restricted);
    void setListingFailed(bool failed);
    void setViewerItemMissing(bool missing);

    Content content() const;
    QString stateTitle() const;
    bool stateSpinner() const;
    bool stateRetry() const;
    Overlay overlay() const;
    QString overlayMessage() const;
    HeaderButton duplicatesButton() const;
    // The action bar's selection mode: selecting, a selection, or an export.
    bool selectionMode() const;
    DesignSystem::ActionInterceptForm *noticeForm() const { return m_notice; }
    MediaAlbumMenu *albumMenu() const { return m_albumMenu; }
    MediaFilterMenu *filterMenu() const { return m_filterMenu; }

    // The page came on screen: the phone connected now is activated.
    Q_INVOKABLE void appeared();
    // The duplicates scan was cancelled: true when the page goes back to the
    // library (nothing was found before the cancel).
    Q_INVOKABLE bool returnsToLibraryOnCancel() const { return !m_hasGroups; }
    // A tap on the notice's backdrop: closes it as its button does.
    Q_INVOKABLE void dismissNotice();

Q_SIGNALS:
    void inputsChanged();
    // Activate the media model for this phone.
    void activationRequested(const QString &udid);
    // A locked phone opened while its state screen showed.
    void scanRequested();
    // The viewer's item left the catalogue: close the viewer and its caches.
    void viewerVanished();
    void noticeChanged();
    // The header menus' choices, forwarded to the media model by the view.
    void albumChosen(const QString &albumID);
    void allTypesChosen();
    void typeChosen(Qivo::MediaBrowse::TypeFilter type);
    void unexportedToggled();
    void sortChosen(Qivo::MediaBrowse::SortOrder order);
    // The notice was closed (its button or a tap outside): the failed phase
    // it showed goes back to idle. A cut listing's notice closes here alone.
    void noticeDismissed(Qivo::MediaPageState::Overlay overlay);

private:
    void activateIfNeeded();
    MediaPages::StatusScreen screen() const;
    void refreshNotice();
    void closeNotice(Overlay shown);

    bool m_connected = false;
    bool m_wireless = false;
    QString m_udid;
    int m_catalogueCount = 0;
    bool m_accessRestricted = false;
    bool m_scanning = false;
    bool m_hasOpenSession = false;
    bool m_catalogComplete = false;
    bool m_listingFailed = false;
    // Its notice was closed: shown again only after a listing got through
    // and another was cut.
    bool m_listingNoticeClosed = false;
    DesignSystem::OperationPhase m_phase;
    DesignSystem::OperationPhase m_previewPhase;
    DesignSystem::OperationPhase m_deletePhase;
    bool m_hasExportResult = false;
    bool m_hasComparison = false;
    bool m_viewerItemMissing = false;
    bool m_viewerItemExists = false;
    bool m_duplicateRunning = false;
    bool m_hasGroups = false;
    bool m_isSelecting = false;
    int m_selectedCount = 0;

    bool m_appeared = false;
    QString m_activatedKey; // the udid last activated; empty while not connected
    QPointer<DesignSystem::ActionInterceptForm> m_notice;
    MediaAlbumMenu *m_albumMenu;
    MediaFilterMenu *m_filterMenu;
    Overlay m_noticeOverlay = Overlay::None;
    QString m_noticeMessage;
};

} // namespace Qivo
