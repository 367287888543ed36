// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Backup.Page

// The backups page: the header with the summary of every stored backup,
// the connected phone's card with the size of its newest backup (or of its
// expected first backup), or the offline row, and the list of stored
// backups. It declares only; the page model decides.
Item {
    id: root

    required property BackupPageModel model
    signal closeRequested()

    readonly property Localizer strings: model.card.strings

    implicitHeight: header.implicitHeight + scroll.implicitHeight

    readonly property bool running: model.isRunning
    onRunningChanged: runEase.restart()
    Timer {
        id: runEase
        interval: DesignTokens.revealEase
    }
    Component.onCompleted: root.model.appeared()
    Component.onDestruction: root.model.disappeared()

    ModalHeader {
        id: header
        objectName: "backupHeader"
        width: root.width
        title: root.model.title
        subtitle: root.model.summary
        onClose: root.closeRequested()
    }

    FittingScroll {
        id: scroll
        anchors.top: header.bottom
        width: root.width
        height: Math.min(implicitHeight, root.height - header.height)

        Column {
            objectName: "pageColumn"
            x: 28
            width: root.width - 56
            spacing: 20
            bottomPadding: 28
            // A run starting or ending reshapes the card: what lies below it
            // moves to its new place, other layout changes go at once.
            move: Transition {
                enabled: runEase.running && !DesignTokens.reduceMotion
                NumberAnimation {
                    properties: "y"
                    duration: DesignTokens.revealEase
                    easing.type: Easing.OutCubic
                }
            }

            Column {
                objectName: "cardBlock"
                visible: root.model.showsCard
                width: parent.width
                spacing: 12
                BackupCard {
                    objectName: "backupCard"
                    width: parent.width
                    model: root.model.card
                }
                BackupBreakdownView {
                    objectName: "sizeBar"
                    visible: root.model.sizeBlock !== BackupPageModel.None
                    width: parent.width
                    bar: root.model.bar
                    placeholderText: root.model.placeholderText
                    linkText: root.model.showsUnlockLink ? root.strings.localized("backup.breakdown.unlock") : ""
                    onLinkActivated: root.model.unlockSizedRecord()
                }
            }

            Row {
                objectName: "offlineRow"
                visible: !root.model.showsCard
                spacing: 12
                QivoSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "qivo.device"
                    size: 18
                    color: DesignTokens.accent
                    width: 24
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strings.localized("backup.offlineTitle")
                    font: DesignTokens.bodyFont
                    color: DesignTokens.textSecondary
                }
            }

            Column {
                objectName: "listSection"
                visible: root.model.hasBackups
                width: parent.width
                topPadding: 8
                spacing: 6

                Item {
                    width: parent.width
                    height: listTitle.implicitHeight
                    Text {
                        id: listTitle
                        text: root.strings.localized("backup.existingBackups")
                        font: DesignTokens.headlineFont
                        color: DesignTokens.textPrimary
                    }
                    BusyIndicator {
                        objectName: "maintainingIndicator"
                        visible: root.model.isMaintaining && !root.model.isChecking
                        running: visible
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 16
                        height: 16
                    }
                    Row {
                        objectName: "checkProgress"
                        visible: root.model.isChecking
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Text {
                            objectName: "checkProgressText"
                            anchors.verticalCenter: parent.verticalCenter
                            text: root.model.checkProgressText
                            font: DesignTokens.captionFont
                            color: DesignTokens.textSecondary
                        }
                        QivoInlineProgress {
                            objectName: "checkProgressBar"
                            anchors.verticalCenter: parent.verticalCenter
                            width: 120
                            progress: root.model.checkFraction
                        }
                    }
                }
                Column {
                    x: -12
                    width: parent.width + 24
                    spacing: 4
                    Repeater {
                        model: root.model.rows
                        delegate: BackupRow {
                            width: parent ? parent.width : 0
                            page: root.model
                        }
                    }
                }
            }
        }
    }
}
