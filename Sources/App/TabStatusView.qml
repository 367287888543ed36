// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App
import Qivo.DesignSystem

// The placeholder a page shows instead of its content while it loads, when it
// has nothing to show, or when reading failed. Texts arrive localized.
Item {
    id: root

    property string title
    property string detail
    property bool showsSpinner: false
    property string retryTitle
    signal retried()
    // Only a page that handles `retried` asks for the button.
    property bool offersRetry: false

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 520)
        spacing: 16

        QivoLogoImage {
            objectName: "statusLogo"
            anchors.horizontalCenter: parent.horizontalCenter
            size: 56
            monochrome: true
            opacity: 0.18
            Accessible.ignored: true
        }
        ShimmerText {
            objectName: "statusShimmer"
            visible: root.showsSpinner
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.title
        }
        Text {
            objectName: "statusTitle"
            visible: !root.showsSpinner
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.title
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        Text {
            objectName: "statusDetail"
            visible: root.detail.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, 420)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.detail
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        Rectangle {
            objectName: "statusRetry"
            visible: root.offersRetry && root.retryTitle.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            implicitWidth: retryLabel.implicitWidth + 28
            implicitHeight: 28
            width: implicitWidth
            height: implicitHeight
            radius: 8
            color: retryArea.pressed ? DesignTokens.fillStrong : DesignTokens.fillControl
            Text {
                id: retryLabel
                anchors.centerIn: parent
                text: root.retryTitle
                font: DesignTokens.bodyMediumFont
                color: DesignTokens.textPrimary
            }
            MouseArea {
                id: retryArea
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: root.retried()
            }
        }
    }
}
