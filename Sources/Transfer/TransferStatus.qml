// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem

// The status of a column that shows no rows: loading, a failed read, or
// an empty folder. Centred in the space it is given.
Item {
    id: root

    property string title
    property string detail
    property bool showsSpinner: false

    Column {
        anchors.centerIn: parent
        width: parent.width - 24
        spacing: 8

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.showsSpinner
            running: root.showsSpinner
            width: 22
            height: 22
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: root.title
            font: DesignTokens.headlineFont
            color: DesignTokens.textPrimary
            wrapMode: Text.Wrap
        }
        Text {
            width: parent.width
            visible: root.detail.length > 0
            horizontalAlignment: Text.AlignHCenter
            text: root.detail
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
            wrapMode: Text.Wrap
        }
    }
}
