// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Shapes
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Transfer

// Components this file's Loaders load (the preview cards, here and at the
// window root) reach the outer ids. qmllint 6.4 accepts that only under
// `pragma ComponentBehavior: Bound`, which makes Qt 6.4 refuse to create
// those Loaders' components, so this one check is off here; every other
// check stands.
// qmllint disable unqualified

// The transfer page: the toolbar, the column browser with the selected
// file's pane and the drop target, the queue, and the preview cards over
// it all. Everything it shows comes from the model; it only declares.
Item {
    id: page

    required property TransferPageModel model
    required property Localizer strings
    // Shown while no phone is connected.
    property Component offline: null
    // The window root's slot for the preview cards; none draws them in the page.
    property WindowOverlaySlot overlaySlot: null

    readonly property transferPaneValues pane: model.pane

    Loader {
        anchors.fill: parent
        active: page.model.pageUDID.length === 0
        sourceComponent: page.offline
    }

    Component.onCompleted: {
        page.model.setPageShown(true)
        page.model.activatePage()
    }
    Component.onDestruction: page.model.setPageShown(false)
    Connections {
        target: page.model
        function onPageUDIDChanged() { page.model.activatePage() }
    }

    Item {
        id: phonePage
        objectName: "transferPhonePage"
        visible: page.model.pageUDID.length > 0
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.rightMargin: 20
        anchors.topMargin: 16
        anchors.bottomMargin: 24

        Column {
            id: main
            anchors.fill: parent
            spacing: 12

            TransferToolbar {
                width: parent.width
                model: page.model
                strings: page.strings
                onExportRequested: page.chooseExportFolder()
                onAddFilesRequested: page.model.presentPageImporter()
            }

            Item {
                id: browserArea
                objectName: "browserArea"
                width: parent.width
                height: Math.max(320, main.height - y - (queue.visible ? queue.height + 12 : 0))

                Row {
                    anchors.fill: parent
                    anchors.topMargin: 12

                    Item {
                        id: browser
                        width: parent.width - (paneBox.visible ? paneBox.width + 25 : 0)
                        height: parent.height
                        onWidthChanged: page.model.browser.columns.browserWidth = width - 4

                        ListView {
                            id: columnsView
                            objectName: "columns"
                            // No current item: nothing here shows one, and a list with one moves an
                            // (invisible) highlight after it, a frame at every refresh while it
                            // follows the item's size and place.
                            currentIndex: -1
                            x: 4
                            width: parent.width - 4
                            height: parent.height
                            orientation: ListView.Horizontal
                            clip: true
                            boundsBehavior: Flickable.StopAtBounds
                            model: page.model.browser.columns
                            onCountChanged: positionViewAtEnd()
                            delegate: Row {
                                id: columnBox
                                required property string path
                                required property int columnState
                                required property string statusTitle
                                required property string statusDetail
                                required property real columnWidth
                                required property bool isLast
                                required property bool showsDates
                                required property TransferColumnRows rows
                                height: columnsView.height
                                TransferBrowserColumn {
                                    width: columnBox.columnWidth
                                    height: parent.height
                                    path: columnBox.path
                                    columnState: columnBox.columnState
                                    statusTitle: columnBox.statusTitle
                                    statusDetail: columnBox.statusDetail
                                    showsDates: columnBox.showsDates
                                    rows: columnBox.rows
                                    model: page.model
                                }
                                Item {
                                    visible: !columnBox.isLast
                                    width: 17
                                    height: parent.height
                                    HairlineDivider {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        vertical: true
                                        height: parent.height
                                    }
                                }
                            }
                        }
                    }

                    Item {
                        visible: paneBox.visible
                        width: 25
                        height: parent.height
                        HairlineDivider {
                            anchors.horizontalCenter: parent.horizontalCenter
                            vertical: true
                            height: parent.height
                        }
                    }

                    Item {
                        id: paneBox
                        objectName: "selectionPane"
                        visible: page.pane.present
                        width: 292
                        height: parent.height
                        TransferSelectionPane {
                            x: 0
                            y: 8
                            width: parent.width - 12
                            model: page.model
                            strings: page.strings
                            pane: page.pane
                            onExportRequested: page.chooseExportFolder()
                        }
                        onVisibleChanged: if (visible) page.model.loadSelectedThumbnail()
                    }
                }

                // The drop target: local files only; the model refuses what
                // it cannot take (another phone, a busy phone).
                DropArea {
                    id: drop
                    objectName: "dropArea"
                    anchors.fill: parent
                    keys: ["text/uri-list"]
                    onEntered: (event) => page.model.isDropTargeted = true
                    onExited: page.model.isDropTargeted = false
                    onDropped: (event) => {
                        page.model.isDropTargeted = false
                        if (page.model.dropUrls(event.urls))
                            event.acceptProposedAction()
                        else
                            event.accepted = false
                    }
                }

                Rectangle {
                    id: dropOverlay
                    objectName: "dropOverlay"
                    anchors.fill: parent
                    visible: page.model.isDropTargeted
                    radius: 12
                    color: DesignTokens.withOpacity(DesignTokens.highlight, 0.08)
                    // The dashed edge lies inside the fill's shape, its
                    // middle half its width in.
                    CardOutline {
                        id: dropEdge
                        size: Qt.size(dropOverlay.width - 0.5, dropOverlay.height - 0.5)
                        radius: 11.75
                        margin: 0.25
                    }
                    Shape {
                        objectName: "dropOutline"
                        anchors.fill: parent
                        layer.enabled: dropOverlay.visible
                        layer.samples: 4
                        ShapePath {
                            strokeColor: DesignTokens.withOpacity(DesignTokens.highlight, 0.55)
                            strokeWidth: 0.5
                            fillColor: "transparent"
                            strokeStyle: ShapePath.DashLine
                            // 6 points on, 6 off: Qt scales a pattern by
                            // the line's width, but by no less than one.
                            dashPattern: [6, 6]
                            PathSvg { path: dropEdge.outline }
                        }
                    }
                    Column {
                        anchors.centerIn: parent
                        spacing: 8
                        QivoSymbol {
                            anchors.horizontalCenter: parent.horizontalCenter
                            name: "qivo.drop"
                            size: 22
                            color: DesignTokens.highlight
                        }
                        Text {
                            text: page.model.dropLabel
                            font: DesignTokens.headlineFont
                            color: DesignTokens.textPrimary
                        }
                    }
                }
            }

            TransferQueueView {
                id: queue
                objectName: "queuePanel"
                width: parent.width
                visible: page.model.queue.jobs.count > 0
                model: page.model
                strings: page.strings
            }
        }
    }

    // The preview cards are drawn at the window root through the window's
    // slot when the page has one, over the tab bar too; else over the page.
    Component {
        id: previewCards
        TransferPreviewCards {
            objectName: "previewCards"
            model: page.model
            strings: page.strings
        }
    }
    Loader {
        anchors.fill: parent
        active: page.overlaySlot === null
        sourceComponent: previewCards
    }
    WindowOverlayPublisher {
        target: page.overlaySlot
        layer: previewCards
        active: page.model.previews.state !== TransferPreviews.Idle
    }

    function chooseExportFolder() {
        page.model.chooseExportFolder()
    }
}
