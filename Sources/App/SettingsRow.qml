// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// One row of the settings: title and detail on the left, controls on the right.
Item {
    id: root

    property string title
    property string detail
    // A detail that is a link: underlined under the pointer, middle-truncated.
    property bool detailIsLink: false
    property string detailTooltip
    // A further line under the detail, left out when empty.
    property string note
    default property alias controls: controlRow.data
    signal detailClicked()

    readonly property Localizer strings: AppState.strings

    width: parent ? parent.width : 0
    implicitHeight: Math.max(labels.implicitHeight, controlRow.implicitHeight) + 24

    Column {
        id: labels
        anchors.left: parent.left
        anchors.right: controlRow.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            width: parent.width
            text: root.title
            elide: Text.ElideRight
            font.family: DesignTokens.bodyFont.family
            font.pointSize: DesignTokens.bodyFont.pointSize
            font.weight: root.strings.prefersChinese ? Font.Medium : Font.DemiBold
            color: DesignTokens.textPrimary
        }
        Text {
            id: detailText
            objectName: "rowDetail"
            width: parent.width
            text: root.detail
            // A path is middle-truncated; an explanation is read whole.
            elide: root.detailIsLink ? Text.ElideMiddle : Text.ElideNone
            wrapMode: root.detailIsLink ? Text.NoWrap : Text.WordWrap
            font.family: DesignTokens.captionFont.family
            font.pointSize: DesignTokens.captionFont.pointSize
            font.underline: root.detailIsLink && detailArea.containsMouse
            color: DesignTokens.textSecondary
            MouseArea {
                id: detailArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: root.detailIsLink ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: root.detailClicked()
            }
            ToolTip.visible: detailArea.containsMouse
            ToolTip.delay: 600
            ToolTip.text: root.detailIsLink ? root.strings.localized("settings.reveal") : root.detail
            Accessible.description: root.detailIsLink ? root.strings.localized("settings.reveal") : ""
        }
        Text {
            objectName: "rowNote"
            visible: root.note.length > 0
            width: parent.width
            text: root.note
            wrapMode: Text.WordWrap
            font.family: DesignTokens.captionFont.family
            font.pointSize: DesignTokens.captionFont.pointSize
            color: DesignTokens.textSecondary
        }
    }

    Row {
        id: controlRow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
}
