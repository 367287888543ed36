// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// The status of a list or record that is loading or has nothing to show:
// the faint logo and the title, shimmering while it loads.
Item {
    id: root

    property string title
    property bool showsSpinner: false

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
    }
}
