// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The settings sheet. A new model is made each time the sheet opens, so
// every opening starts from the stored values.
Item {
    id: root

    readonly property Localizer strings: AppState.strings

    SettingsModel {
        id: settings
        appState: AppState
    }

    implicitWidth: 520
    implicitHeight: header.height + rows.implicitHeight + 24

    ModalHeader {
        id: header
        objectName: "settingsHeader"
        width: parent.width
        title: root.strings.localized("settings.title")
        onClose: settings.close()
    }

    Column {
        id: rows
        anchors.top: header.bottom
        x: 28
        width: parent.width - 56

        SettingsRow {
            objectName: "backupLocationRow"
            title: root.strings.localized("settings.backupLocation")
            detail: settings.displayBackupPath
            detailIsLink: true
            note: settings.backupLocationNote
            onDetailClicked: settings.revealBackupFolder()
            QivoButton {
                text: root.strings.localized("settings.change")
                onClicked: settings.chooseBackupFolder()
            }
        }
        SettingsRow {
            title: root.strings.localized("settings.autoBackup")
            detail: root.strings.localized("settings.autoBackup.detail")
            MenuCardButton {
                objectName: "autoBackupDropdown"
                source: settings.autoBackupMenu
                contentItem: DropdownLabel {
                    title: settings.autoBackupTitle
                }
            }
        }
        SettingsRow {
            objectName: "retentionRow"
            title: root.strings.localized("settings.retention")
            detail: settings.retentionDetail
            MenuCardButton {
                source: settings.retentionMenu
                contentItem: DropdownLabel {
                    title: settings.retentionTitle
                }
            }
        }
        SettingsRow {
            title: root.strings.localized("settings.exportNaming")
            detail: settings.exportNamingDetail
            MenuCardButton {
                source: settings.exportNamingMenu
                contentItem: DropdownLabel {
                    title: settings.exportNamingTitle
                }
            }
        }
        SettingsRow {
            objectName: "languageRow"
            title: root.strings.localized("settings.section.language")
            detail: settings.languageDetail
            QivoButton {
                objectName: "restartButton"
                role: QivoButton.Primary
                visible: settings.languageChanged
                text: root.strings.localized("settings.language.restart")
                onClicked: settings.relaunchApplication()
            }
            MenuCardButton {
                source: settings.languageMenu
                contentItem: DropdownLabel {
                    title: settings.languageTitle
                }
            }
        }
        SettingsRow {
            objectName: "updatesRow"
            visible: settings.showsUpdates
            height: visible ? implicitHeight : 0
            title: root.strings.localized("updates.title")
            detail: root.strings.localized("updates.detail")
            QivoButton {
                enabled: !AppState.isBusy
                text: root.strings.localized("updates.check")
                onClicked: settings.checkForUpdates()
            }
        }
        SettingsRow {
            title: root.strings.localized("support.title")
            detail: settings.supportAddress
            QivoButton {
                objectName: "supportReportButton"
                text: root.strings.localized("support.report")
                onClicked: settings.showSupportReport()
            }
            QivoButton {
                text: root.strings.localized("support.contact")
                onClicked: settings.contactSupport()
            }
        }
    }
}
