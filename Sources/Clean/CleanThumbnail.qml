// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem

// A phone photo or video, decoded off the main thread at three times its
// longer side, filled and cropped into a rounded square with a hairline
// border inside its edge; the fallback shows while there is no image.
Item {
    id: root

    property string source
    property real radius: 6
    default property alias fallback: fallbackSlot.data

    Item {
        id: fallbackSlot
        anchors.fill: parent
        visible: picture.status !== Image.Ready
    }
    RoundedPicture {
        id: picture
        anchors.fill: parent
        source: root.source
        asynchronous: true
        radius: root.radius
        sourceSize.width: Math.max(root.width, root.height) * 3
        sourceSize.height: Math.max(root.width, root.height) * 3
    }
    Rectangle {
        anchors.fill: parent
        visible: picture.status === Image.Ready
        radius: root.radius
        color: "transparent"
        border.width: 0.5
        border.color: DesignTokens.hairline
    }
}
