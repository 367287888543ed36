// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// One cell of the media grid: the decoded thumbnail (or the placeholder),
// the type badge, the selection circle and the busy veil while the item's
// preview is prepared. A click opens the item, or toggles it while
// selecting; the circle always toggles.
Item {
    id: root

    required property mediaGridCell cell
    required property Localizer strings
    // False for a spare cell item of a row with fewer cells: it draws and
    // loads nothing.
    property bool used: true
    property bool isSelecting: false
    property bool reduceMotion: DesignTokens.reduceMotion
    // False while the cell is outside the list's window (in its cache
    // buffer): a picture that arrives then shows at once, where a fade
    // would draw a few dozen frames of nothing anyone sees.
    property bool inView: true
    signal previewRequested()
    signal selectionToggled()
    // The item whose thumbnail the scanner was told is on screen.
    property string shownID
    signal shownChanging(string released, string requested)

    function follow(id: string) {
        if (id === shownID)
            return
        const released = shownID
        shownID = id
        shownChanging(released, id)
    }

    // The outline of a cell not selected, as "image://mediaframe/" serves it.
    readonly property string plainOutline: String(DesignTokens.withOpacity(DesignTokens.textPrimary, 0.04)).slice(1) + "/8/0.5"
    // What the window draws behind the grid (its canvas under the glow of
    // its lower half), laid into the picture's rounded corners: the picture
    // stays opaque, so the renderer copies it rather than blending it.
    readonly property string behind: String(Qt.tint(DesignTokens.canvas, Qt.rgba(DesignTokens.canvasGlow.r,
        DesignTokens.canvasGlow.g, DesignTokens.canvasGlow.b, 0.42))).slice(1)
    readonly property bool hovering: hover.hovered
    // A picture already decoded when the cell is made shows without a fade.
    readonly property bool wasReady: picture.status === Image.Ready

    width: cell.width
    height: cell.height

    HoverHandler {
        id: hover
        cursorShape: Qt.PointingHandCursor
    }
    ToolTip.visible: hover.hovered
    ToolTip.delay: 800
    ToolTip.text: root.cell.tooltip
    Accessible.role: Accessible.Button
    Accessible.name: root.cell.name
    Accessible.description: root.cell.sizeText
    Accessible.checked: root.cell.isSelected

    Rectangle {
        id: frame

        readonly property bool placeholderShown: picture.status !== Image.Ready || picture.opacity < 1
        // A shown picture that fills the cell hides the fill under it (the
        // thumbnails are JPEG, opaque): a faint fill is blended pixel by
        // pixel, the dearest thing the software renderer drew in a cell.
        readonly property bool covered: !placeholderShown && picture.paintedWidth >= width - 1
                                        && picture.paintedHeight >= height - 1

        // Nothing in it takes the pointer (see the outline's note): a
        // placeholder is four items more for every search.
        enabled: false
        anchors.fill: parent
        radius: 8
        // Under the placeholder, the frame's fill and the placeholder's own
        // in one: the same faint colour laid twice is that colour at
        // 1 − (1 − a)² = a (2 − a), one fill fewer to draw in every cell.
        color: covered ? "transparent"
                       : placeholderShown ? DesignTokens.withOpacity(DesignTokens.fillSubtle, 2 - DesignTokens.fillSubtle.a)
                                          : DesignTokens.fillSubtle

        MediaPreviewPlaceholder {
            objectName: "thumbnailPlaceholder"
            anchors.fill: parent
            visible: frame.placeholderShown
            symbol: root.cell.symbol
            extensionText: root.cell.extensionText
            durationText: root.cell.durationText
        }
        Image {
            id: picture
            objectName: "thumbnailImage"
            anchors.fill: parent
            // With the plain outline laid over it: a cell its picture fills
            // draws that one picture, not the outline over it as well.
            source: root.used && root.cell.thumbnailSource !== ""
                    ? root.cell.thumbnailSource + "/" + root.plainOutline + "/" + root.behind : ""
            asynchronous: true
            // Each picture is this cell's alone (its item at its size): one
            // the cell lets go is freed at once, where the engine's picture
            // cache kept up to 2 MB of those a cell had left, beside the
            // decoded thumbnails a picture asked again is scaled from.
            cache: false
            // Asked at the cell's own size and drawn as it comes, pixel for
            // pixel: a picture filtered to the cell's size in every frame
            // cost the software renderer more than the rest of the cell.
            // A cell whose size changes (the window's width moved the rows)
            // asks for its picture again, from the decoded images.
            sourceSize.width: Math.round(root.width)
            sourceSize.height: Math.round(root.height)
            fillMode: Image.Pad
            smooth: false
            opacity: status === Image.Ready ? 1 : 0
            Behavior on opacity {
                enabled: !root.reduceMotion && root.inView
                NumberAnimation {
                    duration: DesignTokens.revealEase
                    easing.type: Easing.OutCubic
                }
            }
        }
    }
    // The outline as a nine-patch of one small picture every cell shares:
    // the software renderer copies its pieces as they stand, where it
    // blended a rectangle's outline line by line (a faint line down a cell
    // cost as much as the picture it rims). Its sides and middle are one
    // pixel, stretched: nine pieces to copy, where 64-pixel ones repeated
    // took about thirty a cell (the clear middle alone a dozen or more), each a
    // copy of its own for the software renderer.
    BorderImage {
        objectName: "cellOutline"
        // Nothing here takes the pointer: a wheel notch and the hover that
        // follows each frame of a scroll look for their targets through
        // every shown and enabled item of the rows on screen, working out
        // each one's place in the window anew, and the cells' pictures,
        // outlines, marks and empty loaders were most of those.
        enabled: false
        // Where the picture fills the cell, its own outline is this one.
        visible: !frame.covered || root.cell.isSelected
        anchors.fill: parent
        border {
            left: 8
            right: 8
            top: 8
            bottom: 8
        }
        horizontalTileMode: BorderImage.Stretch
        verticalTileMode: BorderImage.Stretch
        smooth: false
        source: "image://mediaframe/" + (root.cell.isSelected ? String(DesignTokens.accent).slice(1) + "/8/2" : root.plainOutline)
    }

    // The play mark of a video, as VideoMark draws it on tiles (the mark
    // over its shadow, black at half opacity and a fifth larger), in two
    // pictures every cell shares: each symbol of a VideoMark is a
    // multisampled shape, and a row's reuse for other items would make and
    // drop them as often as its cells change between photo and video.
    Item {
        id: videoBadge
        enabled: false
        objectName: "videoBadge"
        readonly property int edge: Math.round(10 * 88 / 65)
        readonly property int shadowEdge: Math.round(12 * 88 / 65)
        visible: root.used && root.cell.isVideo
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 7
        width: edge + 16
        height: edge + 16
        Image {
            anchors.centerIn: parent
            width: videoBadge.shadowEdge
            height: videoBadge.shadowEdge
            sourceSize.width: videoBadge.shadowEdge
            sourceSize.height: videoBadge.shadowEdge
            smooth: false
            source: "image://mediasymbol/qivo.play.fill/80000000/12"
        }
        Image {
            anchors.centerIn: parent
            width: videoBadge.edge
            height: videoBadge.edge
            sourceSize.width: videoBadge.edge
            sourceSize.height: videoBadge.edge
            smooth: false
            source: "image://mediasymbol/qivo.play.fill/ffffff/10"
        }
    }
    // What only a few cells show is made only in those: every row item
    // holds as many cells as the longest row, so the screen and its margin
    // keep about a hundred, and a badge's text, a veil's indicator and a
    // circle's symbol in each cost more than the rest of the cell.
    Loader {
        id: extensionLoader
        active: root.used && root.cell.isOther
        // An empty loader is one more item the pointer's search goes through,
        // and the badge takes no pointer.
        visible: active
        enabled: false
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.margins: 7
        sourceComponent: extensionBadge
    }

    Loader {
        active: root.used && root.cell.isPreparingPreview
        visible: active
        anchors.fill: parent
        sourceComponent: Rectangle {
            objectName: "busyVeil"
            color: DesignTokens.shadow
            BusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                running: true
            }
        }
    }

    MouseArea {
        objectName: "cellArea"
        anchors.fill: parent
        onClicked: root.isSelecting ? root.selectionToggled() : root.previewRequested()
    }

    Rectangle {
        id: circle
        objectName: "selectionCircle"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        width: 22
        height: 22
        radius: 11
        color: DesignTokens.shadow
        opacity: root.cell.isSelected || root.isSelecting || root.hovering ? 1 : 0
        // Hidden, not only transparent: a transparent item keeps its nodes
        // in the scene, and the software renderer works through every
        // node under the rows each time they move.
        visible: opacity > 0
        Loader {
            id: markLoader
            active: circle.visible
            anchors.centerIn: parent
            sourceComponent: selectionMark
        }
        ToolTip.visible: circleArea.containsMouse
        ToolTip.delay: 800
        ToolTip.text: root.cell.isSelected ? root.strings.localized("media.deselect") : root.strings.localized("media.select")
        Accessible.role: Accessible.CheckBox
        Accessible.name: (root.cell.isSelected ? root.strings.localized("media.deselect")
                                               : root.strings.localized("media.select")) + " " + root.cell.name
        MouseArea {
            id: circleArea
            anchors.fill: parent
            hoverEnabled: true
            enabled: circle.opacity > 0
            onClicked: root.selectionToggled()
        }
    }

    // The loaded marks read the cell through these bindings: a component
    // sees none of the cell's ids.
    Binding {
        target: extensionLoader.item
        property: "label"
        value: root.cell.extensionText
        when: extensionLoader.item !== null
    }
    Binding {
        target: markLoader.item
        property: "selected"
        value: root.cell.isSelected
        when: markLoader.item !== null
    }
    Component {
        id: extensionBadge
        Rectangle {
            id: badge
            property string label
            objectName: "extensionBadge"
            width: badgeText.implicitWidth + 14
            height: badgeText.implicitHeight + 10
            radius: height / 2
            color: DesignTokens.shadow
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: badge.label
                font: DesignTokens.bodySemiboldFont
                color: DesignTokens.textSecondary
            }
        }
    }
    Component {
        id: selectionMark
        Item {
            id: mark
            property bool selected
            implicitWidth: symbol.implicitWidth
            implicitHeight: symbol.implicitHeight
            QivoSymbol {
                id: symbol
                anchors.centerIn: parent
                name: mark.selected ? "checkmark.circle.fill" : "circle.fill"
                size: 18
                weight: Font.DemiBold
                color: mark.selected ? DesignTokens.accent : DesignTokens.whiteStrong
                opacity: mark.selected ? 1 : 0.35
            }
        }
    }
}
