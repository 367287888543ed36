// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import Qivo.DesignSystem
import Qivo.Dashboard
import Qivo.Apps.Page

// The accessory of a home-screen confirmation: the loading or failure
// line, the phone's page now beside the page after the change, or the
// change's own line when it would change nothing; under a saved layout's
// pair, the link that deletes it.
Column {
    id: root

    required property HomeScreenPreviewPair pair
    signal deleteRequested()

    spacing: 12

    Item {
        objectName: "previewPair"
        width: root.width
        height: Math.max(root.pair ? root.pair.minimumHeight : 0, pictures.visible ? pictures.implicitHeight : 0)

        ShimmerText {
            objectName: "previewLoading"
            anchors.centerIn: parent
            visible: root.pair && root.pair.content === HomeScreenPreviewPair.Loading
            text: root.pair ? root.pair.loadingText : ""
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        Text {
            objectName: "previewLine"
            anchors.centerIn: parent
            width: parent.width
            visible: root.pair && (root.pair.content === HomeScreenPreviewPair.Failed
                                   || root.pair.content === HomeScreenPreviewPair.Unchanged)
            text: !root.pair ? "" : (root.pair.content === HomeScreenPreviewPair.Failed ? root.pair.failedText
                                                                                        : root.pair.unchangedLine)
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font: DesignTokens.bodyFont
            color: DesignTokens.textSecondary
        }
        Row {
            id: pictures
            objectName: "previewPictures"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: root.pair && root.pair.content === HomeScreenPreviewPair.Pair
            spacing: 24

            Repeater {
                model: pictures.visible ? 2 : 0
                Column {
                    id: picture
                    required property int index
                    spacing: 8
                    PhoneFrameView {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: root.pair.pictureWidth
                        height: root.pair.pictureHeight
                        info: root.pair.info
                        homeScreen: picture.index === 0 ? root.pair.before : root.pair.after
                        drawsCrease: true
                        Accessible.ignored: true
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: picture.index === 0 ? root.pair.nowCaption : root.pair.afterCaption
                        font: DesignTokens.captionFont
                        color: DesignTokens.textSecondary
                    }
                }
            }
        }
    }

    SelectionActionLink {
        objectName: "deleteSavedLayout"
        visible: root.pair && root.pair.offersDelete
        anchors.horizontalCenter: parent.horizontalCenter
        text: DesignTokens.localized("homeScreen.deleteLayout")
        tint: DesignTokens.textSecondary
        onClicked: root.deleteRequested()
    }
}
