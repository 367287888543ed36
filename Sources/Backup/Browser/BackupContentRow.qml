// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.Backup.Browser
import Qivo.DesignSystem

// One kind of content on the overview: symbol, title, count and what can
// be done with it (open its list, export it, or watch its export run).
Item {
    id: root

    required property int kindIndex
    required property string title
    required property string symbol
    required property string countText
    required property bool isEmpty
    required property int accessory
    required property string progressText
    required property bool blocked
    required property bool opens

    signal openRequested(int kindIndex)
    signal exportRequested(int kindIndex)

    property bool hovering: hover.hovered

    implicitHeight: 44
    width: parent ? parent.width : implicitWidth

    Rectangle {
        objectName: "rowHighlight"
        anchors.fill: parent
        radius: 8
        color: root.hovering && root.opens ? Qt.rgba(1, 1, 1, 0.04) : "transparent"
        Behavior on color {
            enabled: !DesignTokens.reduceMotion
            ColorAnimation { duration: DesignTokens.hoverEase }
        }
    }

    HoverHandler {
        id: hover
    }
    TapHandler {
        enabled: root.opens
        onTapped: root.openRequested(root.kindIndex)
    }

    QivoSymbol {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 12 + (20 - width) / 2
        anchors.verticalCenter: parent.verticalCenter
        name: root.symbol
        size: 14
        color: root.isEmpty ? DesignTokens.textFaint : DesignTokens.textSecondary
    }
    Text {
        objectName: "kindTitle"
        anchors.left: parent.left
        anchors.leftMargin: 12 + 20 + 12
        anchors.right: count.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        font: DesignTokens.bodyFont
        color: root.isEmpty ? DesignTokens.textTertiary : DesignTokens.textPrimary
        elide: Text.ElideRight
    }
    Text {
        id: count
        objectName: "kindCount"
        anchors.right: accessoryBox.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.countText
        font: DesignTokens.numericMediumFont
        color: root.isEmpty ? DesignTokens.textFaint : DesignTokens.textSecondary
    }

    Item {
        id: accessoryBox
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 64
        height: 28

        Row {
            objectName: "exportProgress"
            visible: root.accessory === BrowserKindsModel.Progress
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                visible: root.progressText.length > 0
                text: root.progressText
                font: DesignTokens.numericMediumFont
                color: DesignTokens.textSecondary
            }
            BrowserSpinner {
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        BrowserSpinner {
            objectName: "countingSpinner"
            visible: root.accessory === BrowserKindsModel.Spinner
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
        QivoSymbol {
            objectName: "chevron"
            visible: root.accessory === BrowserKindsModel.Chevron
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron.right"
            size: 10
            weight: Font.DemiBold
            color: root.hovering ? DesignTokens.textSecondary : DesignTokens.textFaint
        }
        QivoButton {
            objectName: "exportButton"
            visible: root.accessory === BrowserKindsModel.ExportButton
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: DesignTokens.localized("backupBrowse.export")
            role: QivoButton.Neutral
            size: QivoButton.Regular
            enabled: !root.blocked
            onClicked: root.exportRequested(root.kindIndex)
        }
    }
}
