// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Backup.Browser
import Qivo.DesignSystem

// One row of an item list: the avatar (contacts and conversations), the
// title with its short date, the detail line and a chevron.
Item {
    id: root

    required property double itemId
    required property string title
    required property string detail
    required property string dateText
    // Encoded picture bytes: QML has no typed form for them.
    required property var photo
    required property string initial
    required property string symbol
    property bool showsAvatar: true

    signal openRequested(double itemId)

    property bool hovering: hover.hovered

    implicitHeight: Math.max(52, texts.implicitHeight + 16)
    width: ListView.view ? ListView.view.width : implicitWidth

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: root.hovering ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase }
        }
    }
    HoverHandler {
        id: hover
    }
    TapHandler {
        onTapped: root.openRequested(root.itemId)
    }

    BrowserAvatar {
        id: avatar
        visible: root.showsAvatar
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        size: 32
        initial: root.initial
        fallback: root.symbol
        photo: root.photo
    }

    Column {
        id: texts
        anchors.left: root.showsAvatar ? avatar.right : parent.left
        anchors.leftMargin: 12
        anchors.right: chevron.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4

        Item {
            width: parent.width
            height: titleText.implicitHeight
            Text {
                id: titleText
                objectName: "rowTitle"
                anchors.left: parent.left
                anchors.right: date.left
                anchors.rightMargin: 12
                text: root.title
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textPrimary
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                id: date
                objectName: "rowDate"
                anchors.right: parent.right
                anchors.baseline: titleText.baseline
                text: root.dateText
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
        }
        Text {
            objectName: "rowDetail"
            visible: root.detail.length > 0
            width: parent.width
            text: root.detail
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    QivoSymbol {
        id: chevron
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "chevron.right"
        size: 10
        weight: Font.DemiBold
        color: root.hovering ? DesignTokens.textSecondary : DesignTokens.textFaint
    }
}
