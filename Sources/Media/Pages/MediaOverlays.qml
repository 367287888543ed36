// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// Components this file's Loaders load reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// The layer the page lays over everything but the viewer: the card while a
// preview file is prepared, the failure notices, and the compare view's
// slot. Which one shows is the page state's decision.
Item {
    id: root

    required property MediaPageState pageState
    required property Localizer strings
    // The duplicates compare view, when its subsystem provides one.
    property Component compareView: null

    signal cancelPreparationRequested()
    signal compareClosed()

    readonly property bool shows: pageState.overlay === MediaPageState.PreviewPreparing
        || pageState.overlay === MediaPageState.Compare || pageState.noticeForm !== null

    visible: shows

    Component {
        id: noticeComponent
        ActionInterceptOverlay {
            form: root.pageState.noticeForm
            dialogWidth: 380
            escapeCancels: true
        }
    }

    OverlayBackdrop {
        anchors.fill: parent
        visible: root.shows
        tappable: root.pageState.noticeForm !== null || root.pageState.overlay === MediaPageState.Compare
        onTapped: {
            if (root.pageState.overlay === MediaPageState.Compare)
                root.compareClosed()
            else
                root.pageState.dismissNotice()
        }
    }

    ActionPanel {
        objectName: "previewPreparingCard"
        visible: root.pageState.overlay === MediaPageState.PreviewPreparing
        anchors.centerIn: parent
        width: 380
        minHeight: 168
        alignment: Qt.AlignCenter
        Column {
            spacing: 16
            Row {
                spacing: 16
                BusyIndicator {
                    anchors.verticalCenter: parent.verticalCenter
                    running: parent.visible
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 4
                    Text {
                        text: root.strings.localized("media.previewPreparing")
                        font: DesignTokens.headlineFont
                        color: DesignTokens.textPrimary
                    }
                    Text {
                        text: root.strings.localized("media.previewPreparingDetail")
                        font: DesignTokens.captionFont
                        color: DesignTokens.textSecondary
                    }
                }
            }
            QivoButton {
                objectName: "previewCancel"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.strings.localized("common.cancel")
                onClicked: root.cancelPreparationRequested()
            }
        }
    }

    Loader {
        objectName: "noticeCard"
        anchors.centerIn: parent
        active: root.pageState.noticeForm !== null
        sourceComponent: noticeComponent
    }

    // The compare view on a floating card, 36 points clear of the layer's
    // top and bottom, so the dimmed page does not show through it.
    OverlayCardChrome {
        objectName: "compareCard"
        visible: compareSlot.active
        anchors.centerIn: parent
        width: Math.min(root.width - 80, 1040)
        height: root.height - 72
        cornerRadius: 16
        topWash: true

        Loader {
            id: compareSlot
            objectName: "compareSlot"
            anchors.fill: parent
            active: root.pageState.overlay === MediaPageState.Compare && root.compareView !== null
            sourceComponent: root.compareView
        }
    }
}
