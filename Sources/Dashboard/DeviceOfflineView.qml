// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard

// Fills a device page while no phone is usable: a small drawn phone, one
// line saying what is needed and, while the phone service is not running,
// what to do about it. Hidden for the first moments of a connection.
Item {
    id: root

    required property DashboardModel model

    opacity: root.model.offlineRevealed ? 1 : 0
    Behavior on opacity {
        enabled: !DesignTokens.reduceMotion
        NumberAnimation { duration: DesignTokens.revealEase; easing.type: Easing.OutCubic }
    }

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        // The free height is shared two fifths above, three fifths below.
        y: 32 + Math.max(0, (root.height - 64 - implicitHeight) * 2 / 5)
        width: Math.min(560, root.width - 64)
        spacing: 24

        PhoneFrameView {
            objectName: "offlinePhone"
            anchors.horizontalCenter: parent.horizontalCenter
            width: root.model.offlinePhoneSize.width
            height: root.model.offlinePhoneSize.height
            info: root.model.offlineInfo
            screenshot: root.model.offlineImage
            drawsCrease: true
            Accessible.ignored: true
        }
        Column {
            width: parent.width
            spacing: 8

            Text {
                id: title
                objectName: "offlineTitle"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.model.offlineTitle
                font: DesignTokens.bodyFont
                color: DesignTokens.textSecondary
                Accessible.role: Accessible.Heading

                // The highlight sweeping over the text while a phone is opened.
                Rectangle {
                    id: sweep
                    visible: root.model.offlineShimmers && !DesignTokens.reduceMotion
                    y: 0
                    width: 60
                    height: parent.height
                    opacity: 0.35
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 0.5; color: DesignTokens.textPrimary }
                        GradientStop { position: 1; color: "transparent" }
                    }
                    NumberAnimation on x {
                        running: sweep.visible
                        from: -60
                        to: title.width
                        duration: 1600
                        loops: Animation.Infinite
                    }
                }
            }
            Text {
                objectName: "offlineDetail"
                visible: text.length > 0
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.model.offlineDetail
                font: DesignTokens.captionFont
                color: DesignTokens.textTertiary
            }
        }
        // The way back from a phone that could not be opened.
        QivoButton {
            objectName: "offlineAction"
            visible: text.length > 0
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.model.offlineActionTitle
            onClicked: root.model.offlineAction()
        }
    }
}
