// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Duplicates

// The thumbnails that pass while the scan reads: seven slots, each fading
// its new picture in over the old one.
Row {
    id: root

    required property DuplicateStripModel slotModel

    spacing: 8

    Repeater {
        model: root.slotModel

        Item {
            id: slot
            required property string slotID
            required property string source
            objectName: "stripSlot"
            width: 56
            height: 56

            Rectangle {
                anchors.fill: parent
                radius: 8
                color: DesignTokens.cardFill
            }
            RoundedPicture {
                id: stripImage
                objectName: "stripImage"
                anchors.fill: parent
                source: slot.source
                asynchronous: false
                radius: 8
                opacity: stripImage.ready ? 1 : 0
                Behavior on opacity {
                    enabled: !DesignTokens.reduceMotion
                    NumberAnimation { duration: DesignTokens.revealEase }
                }
            }
        }
    }
}
