// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem

// What is known of a file's content: its picture, the first lines of its
// text, or its symbol; a dimmed spinner over it while a preview is made.
Item {
    id: tile

    property string icon
    property string thumbnail
    property string summary
    property bool summaryMono: false
    property bool isPreparing: false

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: DesignTokens.tileFill
        clip: true

        // The picture cut to the tile's rounded corners; clip alone keeps square ones.
        RoundedPicture {
            id: picture
            readonly property bool shown: tile.thumbnail.length > 0 && ready
            anchors.fill: parent
            visible: shown
            source: tile.thumbnail
            asynchronous: true
            radius: 12
        }
        Text {
            anchors.fill: parent
            anchors.margins: 12
            visible: !picture.shown && tile.summary.length > 0
            text: tile.summary
            maximumLineCount: 4
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            font: tile.summaryMono ? DesignTokens.monoFont : DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        QivoSymbol {
            anchors.centerIn: parent
            visible: !picture.shown && tile.summary.length === 0
            name: tile.icon
            size: 30
            color: DesignTokens.withOpacity(DesignTokens.highlight, 0.86)
        }
        Rectangle {
            anchors.fill: parent
            visible: tile.isPreparing
            radius: 12
            color: DesignTokens.shadow
            BusyIndicator {
                anchors.centerIn: parent
                width: 20
                height: 20
                running: tile.isPreparing
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: "transparent"
        border.color: DesignTokens.hairline
        border.width: 0.5
    }
}
