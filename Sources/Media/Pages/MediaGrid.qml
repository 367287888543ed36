// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// The library's grid: justified rows of thumbnails in a list that reuses its
// row items, over the row model that lays them out. Rows ask for the
// thumbnails around them as they come on screen; cells ask for their own
// and release them when they leave.
Item {
    id: root

    // The media model (its type is the model's own; its names are used here).
    required property MediaPageSource media
    required property Localizer strings
    // The phone the items are of: a place kept for one is not taken by another.
    property string udid
    property bool reduceMotion: DesignTokens.reduceMotion
    readonly property bool contentBelow: list.contentHeight - list.contentY - list.height > 0.5
    readonly property MediaGridModel rows: gridModel

    MediaGridModel {
        id: gridModel
        filters: root.media.filters
        catalog: root.media.scanner
        library: root.media.library
        width: root.width
        selectedIDs: root.media.filters.selectedItems
        previewingItemID: root.media.previews.previewingItemID
        showsUnexported: root.media.filters.showsUnexported
        exportedIDsKnown: root.media.filters.exportedIDs !== null && root.media.filters.exportedIDs !== undefined
        searchText: root.media.filters.searchText
        scope: [root.media.filters.selectedAlbumID, String(root.media.filters.selectedFilter),
            String(root.media.filters.showsUnexported), String(root.media.filters.sortOrder), root.media.filters.searchText]
        refreshKey: [String(root.media.filters.showsUnexported), String(root.media.filters.isSelecting),
            String(root.media.scanner.catalogRevision), root.media.exports.lastExportDirectory]
        phone: root.udid
        onScrollToTopRequested: list.positionViewAtBeginning()
        // The row at the list's top, or the next one when the top falls
        // between rows.
        onPlaceWanted: {
            let top = list.contentY
            let row = list.indexAt(0, top)
            if (row < 0) {
                top += list.spacing
                row = list.indexAt(0, top)
            }
            const item = list.itemAt(0, top)
            if (row < 0 || item === null)
                gridModel.keepPlace(-1, 0)
            else
                gridModel.keepPlace(row, list.contentY - item.y)
        }
        onPlaceRestored: (row, offset) => {
            list.positionViewAtIndex(row, ListView.Beginning)
            const item = list.itemAtIndex(row)
            if (!item)
                return
            const end = list.originY + list.contentHeight + list.bottomMargin - list.height
            list.contentY = Math.max(list.originY - list.topMargin, Math.min(item.y + offset, end))
        }
        onExportedIDsRefreshRequested: root.media.exports.refreshExportedIDs(root.media.exports.exportFolder)
        Component.onCompleted: root.media.exports.refreshExportedIDs(root.media.exports.exportFolder)
    }

    ListView {
        id: list
        objectName: "mediaRows"
        x: 12
        width: root.width - 24
        height: root.height
        clip: true
        spacing: 8
        topMargin: 4
        bottomMargin: 4
        reuseItems: true
        cacheBuffer: gridModel.cacheBuffer
        boundsBehavior: Flickable.StopAtBounds
        // No current row: the grid shows none, and a list with one keeps that
        // row's item alive off screen and moves an (invisible) highlight to
        // it at 400 px/s, a frame every vsync for as long as that takes:
        // half a minute after a scroll to the end of a large library.
        currentIndex: -1
        model: gridModel
        ScrollBar.vertical: ScrollBar { }

        // A wheel turn moves the rows by its distance at once: one frame a
        // notch, where the list's own wheel started a flick of about eight.
        WheelHandler {
            objectName: "gridWheel"
            target: null
            onWheel: (event) => {
                gridModel.placeMoved()
                list.contentY = gridModel.wheelTarget(list.contentY, list.originY - list.topMargin,
                    list.originY + list.contentHeight + list.bottomMargin - list.height, event.angleDelta,
                    event.pixelDelta)
            }
        }

        delegate: Row {
            id: rowItem

            required property int lower
            required property int upper
            required property real rowHeight
            required property list<mediaGridCell> cells

            height: rowHeight
            spacing: 8
            // Inside the list's window, not only in its cache buffer.
            readonly property bool inView: y + height > list.contentY && y < list.contentY + list.height

            function prefetch() {
                // The model's own filtered list: handing 10,000 items through
                // the script engine for every row would cost more than the row.
                root.media.filters.prefetchThumbnails(lower, upper, MediaGridModel.PrefetchAhead, MediaGridModel.PrefetchBehind)
            }
            // Pooled rows keep their cell items: their items leave the screen
            // until the row is reused for others.
            function followCells(shown) {
                for (let i = 0; i < cellRepeater.count; ++i) {
                    const cell = cellRepeater.itemAt(i) as MediaThumbnail
                    if (cell)
                        cell.follow(shown && cell.used ? cell.cell.itemID : "")
                }
            }
            Component.onCompleted: prefetch()
            ListView.onPooled: followCells(false)
            ListView.onReused: {
                followCells(true)
                prefetch()
            }

            Repeater {
                id: cellRepeater
                // As many cell items as the longest row has, made once per
                // row item: a row reused for one with other cells, or whose
                // cells change in place, makes and destroys none; the ones
                // past its cells hide and follow nothing.
                model: gridModel.mostCells
                delegate: MediaThumbnail {
                    id: thumbnail

                    required property int index

                    used: index < rowItem.cells.length
                    visible: used
                    cell: rowItem.cells[Math.min(index, rowItem.cells.length - 1)]
                    strings: root.strings
                    isSelecting: root.media.filters.isSelecting
                    reduceMotion: root.reduceMotion
                    inView: rowItem.inView
                    onPreviewRequested: root.media.previews.openPreview(thumbnail.cell.itemID)
                    onSelectionToggled: root.media.filters.toggleSelection(thumbnail.cell.itemID)

                    // The scanner hears which items are on screen.
                    onShownChanging: (released, requested) => {
                        if (released.length > 0)
                            root.media.scanner.releaseThumbnail(released)
                        if (requested.length > 0)
                            root.media.scanner.requestThumbnail(requested)
                    }
                    onCellChanged: follow(used ? cell.itemID : "")
                    onUsedChanged: follow(used ? cell.itemID : "")
                    Component.onCompleted: follow(used ? cell.itemID : "")
                    Component.onDestruction: follow("")
                }
            }
        }
    }

    MediaStatusView {
        objectName: "gridStatus"
        anchors.fill: parent
        visible: gridModel.showsStatus
        title: gridModel.statusTitle
        showsSpinner: gridModel.statusSpinner
    }
}
