// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The status that fills the media page or its grid while there is nothing
// to show: a title, a spinner while loading, and a retry button when asked.
Item {
    id: root

    property string title
    property bool showsSpinner: false
    property string retryTitle
    property bool offersRetry: false
    signal retried()

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 520)
        spacing: 16

        QivoLogoImage {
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
        QivoButton {
            objectName: "statusRetry"
            visible: root.offersRetry
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.retryTitle
            onClicked: root.retried()
        }
    }
}
