// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Qivo.DesignSystem
import Qivo.Platform.Text
import Qivo.Backup.Page

// The backup card of the connected phone: its state line with the progress
// rail, the detail line and the action row. Full on the backups page,
// compact (with "Manage") on the dashboard. Everything shown comes from
// the card model; the buttons forward to it.
Item {
    id: root

    required property BackupCardModel model
    property bool compact: false
    property bool hasManage: false
    signal manage()

    readonly property Localizer strings: model.strings
    readonly property int actions: model.actions

    implicitHeight: compact ? compactLayout.implicitHeight : fullLayout.implicitHeight

    // Start and cancel keep the width of the longer of their two titles, so
    // the row does not move when one replaces the other.
    component StartCancel: QivoButton {
        id: swap
        required property Localizer strings
        property bool cancels: false
        role: swap.cancels ? QivoButton.Neutral : QivoButton.Primary
        text: swap.cancels ? swap.strings.localized("backup.cancel") : swap.strings.localized("backup.startBackup")
        implicitWidth: Math.max(startMetrics.advanceWidth, cancelMetrics.advanceWidth) + 2 * swap.inset
        TextMetrics { id: startMetrics; font: swap.labelFont; text: swap.strings.localized("backup.startBackup") }
        TextMetrics { id: cancelMetrics; font: swap.labelFont; text: swap.strings.localized("backup.cancel") }
    }

    component ActionRow: Row {
        id: actionRow
        required property BackupCardModel model
        required property bool compact
        required property bool hasManage
        readonly property Localizer strings: model.strings
        readonly property int actions: model.actions
        signal manage()
        spacing: 8
        QivoButton {
            objectName: "manageButton"
            visible: actionRow.compact && actionRow.hasManage
            text: actionRow.strings.localized("backup.manage")
            onClicked: actionRow.manage()
        }
        QivoButton {
            objectName: "turnOnEncryption"
            visible: !actionRow.compact && actionRow.actions === BackupCardModel.Idle
                     && actionRow.model.encryptionControl === BackupCardModel.TurnOn
            enabled: !actionRow.model.controlsLocked
            text: actionRow.strings.localized("backup.encryption.turnOn")
            onClicked: actionRow.model.turnOnEncryption()
        }
        MenuCardButton {
            objectName: "passwordMenu"
            visible: !actionRow.compact && actionRow.actions === BackupCardModel.Idle
                     && actionRow.model.encryptionControl === BackupCardModel.PasswordMenu
            enabled: !actionRow.model.controlsLocked
            source: actionRow.model.passwordMenu
            opacity: enabled ? 1 : 0.5
            contentItem: DropdownLabel {
                title: actionRow.strings.localized("backup.password.menu")
            }
        }
        StartCancel {
            id: startButton
            strings: actionRow.strings
            objectName: "startButton"
            visible: actionRow.actions === BackupCardModel.Idle
            enabled: !actionRow.model.controlsLocked
            onClicked: actionRow.model.startBackup(MenuCardHostScope.frameInHost())
        }
        StartCancel {
            objectName: "cancelButton"
            strings: actionRow.strings
            visible: actionRow.actions === BackupCardModel.RunningBackup
            cancels: true
            onClicked: actionRow.model.cancelBackup()
        }
        QivoButton {
            objectName: "revealButton"
            visible: actionRow.actions === BackupCardModel.Succeeded && actionRow.model.canReveal
            text: actionRow.strings.localized("backup.showInFinder")
            onClicked: actionRow.model.revealLastBackup()
        }
        QivoButton {
            objectName: "doneButton"
            visible: actionRow.actions === BackupCardModel.Succeeded
            role: QivoButton.Primary
            text: actionRow.strings.localized("backup.done")
            onClicked: actionRow.model.resetStatus()
        }
        QivoButton {
            objectName: "logButton"
            visible: actionRow.actions === BackupCardModel.Failed
            text: actionRow.strings.localized("backup.showLog")
            onClicked: actionRow.model.showLog()
        }
        QivoButton {
            objectName: "retryButton"
            visible: actionRow.actions === BackupCardModel.Failed
            role: QivoButton.Primary
            text: actionRow.strings.localized("backup.retry")
            onClicked: actionRow.model.resetStatus()
        }
    }

    component Rail: Item {
        id: rail
        required property BackupCardModel model
        implicitHeight: 10
        QivoInlineProgress {
            objectName: "progressRail"
            anchors.fill: parent
            progress: rail.model.progress
            opacity: rail.model.isRunning ? 1 : 0
            Behavior on opacity {
                enabled: !DesignTokens.reduceMotion
                NumberAnimation { duration: DesignTokens.revealEase }
            }
        }
    }

    // Full form: headline, badge, percentage and rail over the detail line;
    // the actions at the trailing edge.
    Item {
        id: fullLayout
        visible: !root.compact
        width: root.width
        implicitHeight: Math.max(fullTexts.implicitHeight, fullActions.implicitHeight)

        Column {
            id: fullTexts
            anchors.left: parent.left
            anchors.right: fullActions.left
            anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Row {
                id: statusRow
                width: parent.width
                spacing: 8
                Text {
                    id: fullHeadline
                    objectName: "headline"
                    text: root.model.headline
                    font: DesignTokens.headlineFont
                    color: DesignTokens.textPrimary
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, statusRow.width - badge.width - percent.width - 96)
                }
                Text {
                    id: badge
                    objectName: "badge"
                    visible: text.length > 0
                    text: root.model.badgeText
                    font: DesignTokens.captionFont
                    color: DesignTokens.textSecondary
                    anchors.baseline: fullHeadline.baseline
                }
                Text {
                    id: percent
                    objectName: "percent"
                    visible: text.length > 0
                    text: root.model.percentText
                    font: DesignTokens.numericFont
                    color: DesignTokens.textSecondary
                    anchors.baseline: fullHeadline.baseline
                }
                Rail {
                    model: root.model
                    visible: root.model.isRunning
                    width: Math.max(80, statusRow.width - fullHeadline.width - (badge.visible ? badge.width + 8 : 0)
                                    - (percent.visible ? percent.width + 8 : 0) - 16)
                    // The rail's centre sits 5 pt above the headline's baseline.
                    y: fullHeadline.baselineOffset - 5 - height / 2
                }
            }
            Text {
                objectName: "detail"
                width: parent.width
                text: root.model.detail
                font: DesignTokens.captionFont
                color: DesignTokens.textSecondary
                // Why a run failed is read whole (up to four lines); the last
                // backup's line takes a second one where the encryption
                // control narrows the column, so its file count and duration
                // stay in view. A running line stays one, so the card keeps
                // its height while the counts change.
                readonly property bool running: root.model.actions === BackupCardModel.RunningBackup
                                                || root.model.actions === BackupCardModel.RunningRestore
                wrapMode: running ? Text.NoWrap : Text.WordWrap
                maximumLineCount: root.model.actions === BackupCardModel.Failed ? 4 : running ? 1 : 2
                elide: Text.ElideRight
                ToolTip.visible: detailHover.hovered && root.model.detailHelp.length > 0
                ToolTip.delay: 600
                ToolTip.text: root.model.detailHelp
                HoverHandler { id: detailHover }
            }
        }
        ActionRow {
            id: fullActions
            model: root.model
            compact: false
            hasManage: false
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    // Compact form: the tile header, then the state line beside the actions,
    // their bottoms on one line.
    Column {
        id: compactLayout
        visible: root.compact
        width: root.width
        spacing: 12

        TileHeader {
            width: parent.width
            icon: "qivo.backup"
            title: root.strings.localized("tab.backup")
        }
        Item {
            width: parent.width
            implicitHeight: Math.max(compactStatus.implicitHeight, compactActions.implicitHeight)

            Row {
                id: compactStatus
                anchors.left: parent.left
                anchors.right: compactActions.left
                anchors.rightMargin: 16
                anchors.bottom: parent.bottom
                spacing: 8
                Text {
                    id: largePercent
                    objectName: "largePercent"
                    visible: root.model.showsLargePercent
                    text: root.model.largePercentText
                    font: Qt.font({ family: DesignTokens.numericFont.family, pixelSize: DesignTokens.headlineFont.pixelSize,
                                    weight: Font.DemiBold })
                    color: DesignTokens.textPrimary
                    width: Math.max(implicitWidth, hundred.advanceWidth)
                    TextMetrics { id: hundred; font: largePercent.font; text: "100%" }
                }
                Text {
                    id: compactHeadline
                    objectName: "compactHeadline"
                    visible: !root.model.showsLargePercent
                    text: root.model.headline
                    font: DesignTokens.headlineFont
                    color: DesignTokens.textPrimary
                    elide: Text.ElideRight
                    width: Math.min(implicitWidth, compactStatus.width - 120)
                }
                Text {
                    visible: !root.model.showsLargePercent && text.length > 0
                    text: root.model.percentText
                    font: DesignTokens.captionFont
                    color: DesignTokens.textSecondary
                    anchors.baseline: compactHeadline.baseline
                }
                Rail {
                    model: root.model
                    width: Math.max(80, compactStatus.width - (largePercent.visible ? largePercent.width : compactHeadline.width) - 16)
                    y: (largePercent.visible ? largePercent.baselineOffset : compactHeadline.baselineOffset) - 5 - height / 2
                }
            }
            ActionRow {
                id: compactActions
                model: root.model
                compact: true
                hasManage: root.hasManage
                onManage: root.manage()
                anchors.right: parent.right
                anchors.bottom: parent.bottom
            }
        }
        // A run that failed here, often an automatic one while nobody looked,
        // says why below the state line, as the full form does: the headline
        // alone would leave the user guessing.
        Text {
            objectName: "compactDetail"
            visible: root.model.actions === BackupCardModel.Failed
            width: parent.width
            text: root.model.detail
            font: DesignTokens.captionFont
            color: DesignTokens.textSecondary
            wrapMode: Text.WordWrap
            maximumLineCount: 4
            elide: Text.ElideRight
        }
    }
}
