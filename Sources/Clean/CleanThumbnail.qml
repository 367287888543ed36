// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.DesignSystem
import Qt5Compat.GraphicalEffects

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
    Image {
        id: picture
        anchors.fill: parent
        visible: false
        source: root.source
        asynchronous: true
        fillMode: Image.PreserveAspectCrop
        sourceSize.width: Math.max(root.width, root.height) * 3
        sourceSize.height: Math.max(root.width, root.height) * 3
        smooth: true
    }
    Rectangle {
        id: mask
        anchors.fill: parent
        radius: root.radius
        visible: false
    }
    OpacityMask {
        anchors.fill: parent
        visible: picture.status === Image.Ready
        source: picture
        maskSource: mask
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
