// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Dashboard
import Qivo.Clean
import Qivo.Duplicates

// The clean tab: the title, the list of what can be freed or moved, and the
// footer with the selection, its presets, the move folder and the run
// button. Without a phone it shows the dashboard's offline view.
Item {
    id: root

    required property CleanPageModel page
    required property DashboardModel dashboard
    // The menu-card host, whose space the dialogs of the rows point in.
    property Item frameSpace: null

    Component.onCompleted: root.page.prepare()

    // The rows' thumbnails are served as "image://duplicates/" pictures.
    DuplicateImages {}

    DeviceOfflineView {
        objectName: "cleanOffline"
        anchors.fill: parent
        visible: !root.page.isConnected
        model: root.dashboard
    }

    Column {
        id: stack
        objectName: "cleanPage"
        visible: root.page.isConnected
        anchors.horizontalCenter: parent.horizontalCenter
        y: 16
        width: Math.min(root.width - 40, 1600)
        height: root.height - 16 - 12
        spacing: 8

        Flickable {
            id: scroll
            width: parent.width
            height: parent.height - footer.height - parent.spacing
            contentHeight: content.implicitHeight + 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { }

            Column {
                id: content
                width: scroll.width
                spacing: 20

                Text {
                    objectName: "cleanTitle"
                    x: 12
                    width: parent.width - 24
                    height: 40
                    topPadding: 8
                    text: root.page.title
                    font: DesignTokens.displayFont
                    color: DesignTokens.textPrimary
                    elide: Text.ElideRight
                }
                CleanList {
                    objectName: "cleanList"
                    width: parent.width
                    page: root.page
                    frameSpace: root.frameSpace
                }
            }
        }
        ScrollBottomProbe {
            id: probe
            flickable: scroll
        }

        FooterBar {
            id: footer
            objectName: "cleanFooter"
            width: parent.width
            showsDivider: probe.below

            Row {
                width: parent.width - 12
                height: 38
                spacing: 12

                Text {
                    id: status
                    objectName: "cleanStatus"
                    anchors.verticalCenter: parent.verticalCenter
                    // A run that fell short for several reasons tells them
                    // all; the line never pushes the run button out of the
                    // footer, and the whole text shows on hover.
                    width: Math.min(implicitWidth, Math.max(120, parent.width - (presets.visible ? presets.width + 12 : 0)
                        - (folderLink.visible ? folderLink.width + 12 : 0) - (progress.visible ? progress.width + 12 : 0)
                        - run.width - 3 * 12))
                    elide: Text.ElideRight
                    text: root.page.statusText
                    font: DesignTokens.bodyMediumFont
                    color: root.page.statusTone === CleanPageModel.Accent ? DesignTokens.accent
                        : (root.page.statusTone === CleanPageModel.Destructive ? DesignTokens.destructive : DesignTokens.textSecondary)
                    HoverHandler {
                        id: statusHover
                    }
                    ToolTip.text: status.text
                    ToolTip.visible: status.truncated && statusHover.hovered
                }
                Row {
                    id: presets
                    objectName: "cleanPresets"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !root.page.isRunning
                    SelectionActionLink {
                        identifier: "presetAll"
                        text: root.page.presetAllTitle
                        textFont: DesignTokens.bodyMediumFont
                        enabled: root.page.allEnabled
                        onClicked: root.page.applyPreset(0)
                    }
                    Text { text: " · "; color: DesignTokens.textTertiary; font: DesignTokens.bodyMediumFont; Accessible.ignored: true }
                    SelectionActionLink {
                        identifier: "presetNone"
                        text: root.page.presetNoneTitle
                        textFont: DesignTokens.bodyMediumFont
                        enabled: root.page.noneEnabled
                        onClicked: root.page.applyPreset(1)
                    }
                    Text { text: " · "; color: DesignTokens.textTertiary; font: DesignTokens.bodyMediumFont; Accessible.ignored: true }
                    SelectionActionLink {
                        identifier: "presetRecommended"
                        text: root.page.presetRecommendedTitle
                        textFont: DesignTokens.bodyMediumFont
                        enabled: root.page.recommendedEnabled
                        onClicked: root.page.applyPreset(2)
                    }
                }
                SelectionActionLink {
                    id: folderLink
                    identifier: "moveFolder"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.page.showsFolderLink
                    text: root.page.folderLinkTitle
                    textFont: DesignTokens.bodyMediumFont
                    tint: DesignTokens.textPrimary
                    onClicked: root.page.chooseMoveFolder()
                }
                Item {
                    width: Math.max(12, parent.width - x - run.width - (progress.visible ? progress.width + 12 : 0) - 12)
                    height: 1
                }
                BusyIndicator {
                    id: progress
                    anchors.verticalCenter: parent.verticalCenter
                    visible: root.page.isRunning
                    running: visible
                    width: 18
                    height: 18
                }
                QivoButton {
                    id: run
                    objectName: "cleanRun"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.page.runTitle
                    role: root.page.runIsNeutral ? QivoButton.Neutral : QivoButton.Primary
                    size: QivoButton.Form
                    enabled: root.page.runEnabled
                    onClicked: root.page.confirmClean()
                }
            }
        }
    }

}
