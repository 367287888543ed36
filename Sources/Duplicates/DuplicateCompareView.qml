// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Duplicates

// The photos of one group side by side: each with its keep or delete line
// and its facts, the differing ones bright. The pointer over any photo
// magnifies every photo three times around the same relative point.
Item {
    id: root

    required property DuplicateCompareModel model
    // The shared magnification point in unit coordinates; x < 0 when none.
    property point magnifyPoint: Qt.point(-1, -1)
    readonly property bool magnified: magnifyPoint.x >= 0

    implicitHeight: header.height + row.implicitHeight + 24

    ModalHeader {
        id: header
        objectName: "compareHeader"
        width: root.width
        title: root.model.title
        subtitle: root.model.hint
        onClose: root.model.close()
    }

    Row {
        id: row
        anchors.top: header.bottom
        x: 28
        width: root.width - 56
        spacing: 20

        Repeater {
            model: root.model

            Column {
                id: column
                required property string resourceID
                required property url fileURL
                required property string keepText
                required property bool isMarked
                required property list<string> facts
                required property int brightFacts
                required property real fallbackRatio

                objectName: "compareColumn"
                width: (row.width - (root.model.rowCount() - 1) * row.spacing) / Math.max(1, root.model.rowCount())
                spacing: 8

                Item {
                    id: frame
                    width: parent.width
                    height: width / (photo.ready ? photo.pictureSize.width / Math.max(1, photo.pictureSize.height)
                                                 : column.fallbackRatio)

                    Rectangle {
                        anchors.fill: parent
                        radius: 12
                        color: DesignTokens.cardFill
                        visible: !photo.ready
                    }
                    // Cut to its rounded frame however far it is magnified:
                    // the shape stays, the picture grows inside it.
                    RoundedPicture {
                        id: photo
                        objectName: "comparePhoto"
                        anchors.fill: parent
                        radius: 12
                        source: column.fileURL
                        asynchronous: true
                        fillMode: Image.Stretch
                        sourceSize.width: 3600
                        sourceSize.height: 3600
                        zoomOrigin: root.magnified ? root.magnifyPoint : Qt.point(0.5, 0.5)
                        zoom: root.magnified ? 3 : 1
                        Behavior on zoom {
                            enabled: !DesignTokens.reduceMotion
                            NumberAnimation { duration: DesignTokens.revealEase; easing.type: Easing.OutCubic }
                        }
                    }
                    BusyIndicator {
                        objectName: "compareLoading"
                        width: 24
                        height: 24
                        visible: !photo.ready
                        anchors.centerIn: parent
                    }

                    HoverHandler {
                        enabled: photo.ready
                        onPointChanged: {
                            if (!hovered)
                                return
                            root.magnifyPoint = Qt.point(Math.min(1, Math.max(0, point.position.x / frame.width)),
                                                  Math.min(1, Math.max(0, point.position.y / frame.height)))
                        }
                        onHoveredChanged: {
                            if (!hovered)
                                root.magnifyPoint = Qt.point(-1, -1)
                        }
                    }
                }

                Text {
                    objectName: "compareKeep"
                    topPadding: 4
                    text: column.keepText
                    font: DesignTokens.bodyMediumFont
                    color: column.isMarked ? DesignTokens.textTertiary : DesignTokens.textPrimary
                }

                Row {
                    objectName: "compareFacts"
                    visible: column.facts.length > 0
                    Repeater {
                        model: column.facts
                        Text {
                            required property int index
                            required property string modelData
                            text: (index > 0 ? "<font color=\"" + DesignTokens.textFaint + "\">&nbsp;\u00b7&nbsp;</font>" : "")
                                + modelData
                            textFormat: Text.StyledText
                            font: DesignTokens.captionFont
                            color: (column.brightFacts & (1 << index)) ? DesignTokens.textPrimary : DesignTokens.textTertiary
                        }
                    }
                }
            }
        }
    }
}
