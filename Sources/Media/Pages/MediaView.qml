// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// Components this file's Loaders load reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// The media page: a state screen while there is nothing to show, else the
// header (mode switch, album menu, search, filter menu, or the duplicates
// scan button) over the grid and its action bar, or over the duplicates
// page; above it the overlay layer (viewer, preview cards, compare view,
// failure notices). The page state decides; the model is told.
Item {
    id: root

    // The window's media model (its type is the model's own; its names are used here).
    required property MediaPageSource media
    required property Localizer strings
    // The device coordinator's current phone.
    property bool connected: false
    property bool wireless: false
    property string udid
    property string connectionID
    // Bundle identifier → app name, for the album menu's source albums.
    property var appNames: ({})
    property bool reduceMotion: DesignTokens.reduceMotion

    // Views of other subsystems, hosted when given.
    property Component offlineView: null
    property Component duplicatesView: null
    property Component compareView: null
    property Component quickLookView: null
    // The window root's slot for the overlay layer; none draws it in the page.
    property WindowOverlaySlot overlaySlot: null

    property bool contentBelow: false
    readonly property MediaPageState pageState: pageState
    readonly property bool libraryMode: root.media.filters.mode === MediaBrowse.Library

    MediaPageState {
        id: pageState
        connected: root.connected
        wireless: root.wireless
        udid: root.udid
        catalogueCount: root.media.scanner.itemCount
        accessRestricted: root.media.scanner.isAccessRestricted
        scanning: root.media.scanner.isScanning
        hasOpenSession: root.media.scanner.hasOpenSession
        catalogComplete: root.media.scanner.isCatalogComplete
        listingFailed: root.media.scanner.listingFailed
        phase: root.media.phase
        previewPhase: root.media.previews.phase
        deletePhase: root.media.deletion.phase
        hasExportResult: root.media.exports.exportResult !== null && root.media.exports.exportResult !== undefined
        hasComparison: root.media.previews.comparisonResources.length > 0
        viewerItemExists: viewerItem.exists
        viewerItemMissing: viewerItem.missing
        duplicateScanRunning: root.media.duplicates.phase.isRunning
        hasDuplicateGroups: root.media.duplicates.groupCount > 0
        isSelecting: root.media.filters.isSelecting
        selectedCount: root.media.filters.selectedItems.length
        albumMenu.albums: root.media.library.albums
        albumMenu.albumsPhase: root.media.library.albumsPhase
        albumMenu.selectedAlbumID: root.media.filters.selectedAlbumID
        albumMenu.assetMatches: root.media.library.assetMatches
        albumMenu.appNames: root.appNames
        filterMenu.selectedFilter: root.media.filters.selectedFilter
        filterMenu.showsUnexported: root.media.filters.showsUnexported
        filterMenu.sortOrder: root.media.filters.sortOrder
        onAlbumChosen: (albumID) => root.media.filters.selectedAlbumID = albumID
        onAllTypesChosen: root.media.filters.selectedFilter = MediaBrowse.AllTypes
        onTypeChosen: (type) => root.media.filters.setFilter(type)
        onUnexportedToggled: {
            root.media.filters.showsUnexported = !root.media.filters.showsUnexported
            root.media.filters.endSelection()
        }
        onSortChosen: (order) => root.media.filters.sortOrder = order
        onActivationRequested: (udid) => root.media.activate(udid)
        onScanRequested: root.media.startScan()
        onViewerVanished: root.closeViewer()
        onNoticeDismissed: (overlay) => {
            if (overlay === MediaPageState.PreviewFailed)
                root.media.previews.dismissFailure()
            else if (overlay === MediaPageState.ExportFailed)
                root.media.exports.dismissFailure()
            else
                root.media.deletion.dismissFailure()
        }
    }
    Component.onCompleted: pageState.appeared()
    MediaViewerItem {
        id: viewerItem
        viewerItemID: root.media.previews.viewerItemID
        catalog: root.media.scanner
        filters: root.media.filters
    }
    MediaPhotoViewerModel {
        id: viewerCache
    }

    MediaPageDialogs {
        id: dialogs
        connected: root.connected
        udid: root.udid
        connectionID: root.connectionID
        selectedIDs: root.media.filters.selectedItems
        syncsWithICloud: root.media.library.librarySyncsWithICloud
        catalog: root.media.scanner
        onDeleteConfirmed: root.media.deletion.deleteExportedItems()
        onExportRequested: (folder) => root.media.exports.exportTo(folder)
    }

    function confirmDelete() {
        const items = dialogs.selectedCatalogItemsValue()
        dialogs.confirmDelete(MenuCardHostScope.presenter(), root.media.deletion.libraryStatus(items).length,
            root.media.library.sharedItemIDs(items).length)
    }
    function chooseExportFolder() {
        dialogs.chooseExportFolder(root.media.exports.exportFolder)
    }
    function exportAction() {
        if (root.media.exports.canResumeExport)
            root.media.exports.resumeExport()
        else
            root.chooseExportFolder()
    }
    function cancelDuplicateScan() {
        const back = pageState.returnsToLibraryOnCancel()
        root.media.duplicateScan.cancel()
        if (back)
            root.media.filters.setMode(MediaBrowse.Library)
    }
    function closeViewer() {
        root.media.previews.closeViewer()
        // The page's own decoded photos, which no model holds.
        viewerCache.clearDecodedPhotos()
    }

    Component {
        id: viewerComponent
        MediaPhotoViewer {
            previews: root.media.previews
            strings: root.strings
            selection: viewerItem
            reduceMotion: root.reduceMotion
            quickLookView: root.quickLookView
            onStepRequested: (offset) => root.media.previews.openViewer(offset)
            onClosed: root.closeViewer()
        }
    }

    Loader {
        objectName: "offlineSlot"
        anchors.fill: parent
        active: pageState.content === MediaPageState.Offline
        sourceComponent: root.offlineView
    }
    MediaStatusView {
        objectName: "pageStatus"
        anchors.fill: parent
        visible: pageState.content === MediaPageState.NeedsCable || pageState.content === MediaPageState.StateScreen
        title: pageState.stateTitle
        showsSpinner: pageState.stateSpinner
        offersRetry: pageState.stateRetry
        retryTitle: root.strings.localized("media.retry")
        onRetried: root.media.retryScan()
    }

    Item {
        objectName: "workingPage"
        visible: pageState.content === MediaPageState.Working
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        anchors.bottomMargin: 12

        Item {
            id: header
            objectName: "mediaHeader"
            x: 12
            y: 8
            width: parent.width - 24
            height: 32

            Row {
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                PageSegmentedControl {
                    id: modeSwitch
                    objectName: "modeSwitch"
                    // The segments' modes, by position.
                    readonly property list<int> modes: [MediaBrowse.Library, MediaBrowse.Duplicates]
                    anchors.verticalCenter: parent.verticalCenter
                    // The switch draws the segment whose key is the selection: the modes' values as keys.
                    values: [String(MediaBrowse.Library), String(MediaBrowse.Duplicates)]
                    titles: [root.strings.localized("media.mode.library"), root.strings.localized("media.mode.duplicates")]
                    selection: String(root.media.filters.mode)
                    tint: DesignTokens.accent
                    onChosen: (index) => root.media.filters.setMode(modeSwitch.modes[index])
                }
                MenuCardButton {
                    objectName: "albumMenu"
                    visible: root.libraryMode
                    anchors.verticalCenter: parent.verticalCenter
                    source: pageState.albumMenu.menuSource
                    contentItem: DropdownLabel {
                        title: pageState.albumMenu.title
                        size: QivoButton.Toolbar
                    }
                    ToolTip.visible: hovered
                    ToolTip.text: pageState.albumMenu.tooltip
                }
            }
            Row {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12
                visible: root.libraryMode
                QivoSearchField {
                    objectName: "mediaSearch"
                    anchors.verticalCenter: parent.verticalCenter
                    prompt: root.strings.localized("media.search")
                    text: root.media.filters.searchText
                    fieldWidth: 180
                    collapsible: true
                    onTextChanged: root.media.filters.searchText = text
                }
                MenuCardButton {
                    objectName: "filterMenu"
                    anchors.verticalCenter: parent.verticalCenter
                    source: pageState.filterMenu.menuSource
                    contentItem: DropdownLabel {
                        title: pageState.filterMenu.title
                        size: QivoButton.Toolbar
                    }
                }
            }
            QivoButton {
                objectName: "duplicatesButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: !root.libraryMode && pageState.duplicatesButton !== MediaPageState.None
                enabled: pageState.duplicatesButton === MediaPageState.Cancel || !root.media.deletion.phase.isRunning
                size: QivoButton.Toolbar
                contentItem: SwapLabel {
                    title: pageState.duplicatesButton === MediaPageState.Cancel
                        ? root.strings.localized("common.cancel") : root.strings.localized("media.duplicates.rescan")
                    reserving: [root.strings.localized("common.cancel"), root.strings.localized("media.duplicates.rescan")]
                    font: DesignTokens.bodySemiboldFont
                }
                onClicked: {
                    if (pageState.duplicatesButton === MediaPageState.Cancel)
                        root.cancelDuplicateScan()
                    else
                        root.media.duplicateScan.start()
                }
            }
        }

        Item {
            objectName: "mainArea"
            anchors.top: header.bottom
            anchors.topMargin: 12
            anchors.bottom: parent.bottom
            width: parent.width

            MediaGrid {
                id: grid
                objectName: "mediaGrid"
                visible: root.libraryMode
                width: parent.width
                anchors.top: parent.top
                anchors.bottom: footer.top
                anchors.bottomMargin: 8
                media: root.media
                strings: root.strings
                udid: root.udid
                reduceMotion: root.reduceMotion
                onContentBelowChanged: root.contentBelow = contentBelow
            }
            FooterBar {
                id: footer
                objectName: "mediaFooter"
                visible: root.libraryMode
                anchors.bottom: parent.bottom
                width: parent.width
                showsDivider: root.contentBelow
                MediaActionBar {
                    objectName: "actionBar"
                    width: footer.width - 24
                    strings: root.strings
                    progress: root.media.exports.progress
                    model: MediaActionBarModel {
                        id: actionBarModel
                        selectionMode: pageState.selectionMode
                        exportRunning: root.media.phase.isRunning
                        deleteRunning: root.media.deletion.phase.isRunning
                        selectionVerified: root.media.exports.isSelectionVerified
                        canResumeExport: root.media.exports.canResumeExport
                        syncsWithICloud: root.media.library.librarySyncsWithICloud
                        exportResult: root.media.exports.exportResult
                        selectedIDs: root.media.filters.selectedItems
                        filters: root.media.filters
                        selectedByteCount: root.media.filters.selectedByteCount
                        filteredByteCount: root.media.filters.filteredByteCount
                        librarySummary: root.media.library.librarySummary
                    }
                    onSelectRequested: root.media.filters.isSelecting = true
                    onSelectAllRequested: root.media.filters.selectAllFiltered()
                    onSelectNoneRequested: root.media.filters.clearSelection()
                    onDoneRequested: root.media.filters.endSelection()
                    onDeleteRequested: root.confirmDelete()
                    onExportRequested: root.exportAction()
                    onCancelExportRequested: root.media.exports.cancelExport()
                    onChangeFolderRequested: root.chooseExportFolder()
                    onOpenResultRequested: actionBarModel.openResultFolder()
                }
            }
            Loader {
                objectName: "duplicatesSlot"
                anchors.fill: parent
                active: !root.libraryMode && root.duplicatesView !== null
                sourceComponent: root.duplicatesView
            }
        }
    }

    // The overlay layer: drawn at the window root through the window's slot
    // when the page has one, so the viewer and the cards cover the tab bar
    // too; drawn over the page itself when it has none.
    Component {
        id: overlayComponent
        Item {
            objectName: "overlayLayer"

            MediaOverlays {
                anchors.fill: parent
                // The page's, by its root: a bare `pageState` here is this view's own.
                pageState: root.pageState
                strings: root.strings
                compareView: root.compareView
                onCancelPreparationRequested: {
                    root.media.previews.cancelPreparation()
                    root.media.scanner.cancelPreviewDownloads()
                }
                onCompareClosed: root.media.previews.closePreview()
            }
            Loader {
                objectName: "viewerSlot"
                anchors.fill: parent
                active: root.pageState.overlay === MediaPageState.Viewer
                sourceComponent: viewerComponent
            }
        }
    }
    Loader {
        objectName: "pageOverlay"
        anchors.fill: parent
        z: 100
        active: root.overlaySlot === null
        sourceComponent: overlayComponent
    }
    // Published only while it holds something; the publisher lets go when
    // the page goes (a change of tab drops the page), so no other page is covered.
    WindowOverlayPublisher {
        target: root.overlaySlot
        layer: overlayComponent
        active: pageState.overlay !== MediaPageState.None
    }
}
