pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Media.Pages

// The layer the page lays over everything but the viewer: the card while a
// preview file is prepared, the failure notices, and the compare view's
// slot. Which one shows is the page state's decision.
Item {
    id: root

    required property MediaPageState state
    required property Localizer strings
    // The duplicates compare view, when its subsystem provides one.
    property Component compareView: null

    signal cancelPreparationRequested()
    signal compareClosed()

    readonly property bool shows: state.overlay === MediaPageState.PreviewPreparing
        || state.overlay === MediaPageState.Compare || state.noticeForm !== null

    visible: shows

    OverlayBackdrop {
        anchors.fill: parent
        visible: root.shows
        tappable: root.state.noticeForm !== null || root.state.overlay === MediaPageState.Compare
        onTapped: {
            if (root.state.overlay === MediaPageState.Compare)
                root.compareClosed()
            else
                root.state.dismissNotice()
        }
    }

    ActionPanel {
        objectName: "previewPreparingCard"
        visible: root.state.overlay === MediaPageState.PreviewPreparing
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
        active: root.state.noticeForm !== null
        sourceComponent: ActionInterceptOverlay {
            form: root.state.noticeForm
            dialogWidth: 380
            escapeCancels: true
        }
    }

    Loader {
        objectName: "compareSlot"
        anchors.centerIn: parent
        width: Math.min(root.width - 80, 1040)
        height: root.height - 72
        active: root.state.overlay === MediaPageState.Compare && root.compareView !== null
        sourceComponent: root.compareView
    }
}
