import QtQuick
import Qivo.App
import Qivo.DesignSystem
import Qivo.Platform.Text

// The settings sheet. A new model is made each time the sheet opens, so
// every opening starts from the stored values.
Item {
    id: root

    required property Item menuHost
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
            onDetailClicked: settings.revealBackupFolder()
            Dropdown {
                menuHost: root.menuHost
                chevron: false
                title: root.strings.localized("settings.change")
                onActivated: settings.chooseBackupFolder()
            }
        }
        SettingsRow {
            title: root.strings.localized("settings.autoBackup")
            detail: root.strings.localized("settings.autoBackup.detail")
            Dropdown {
                objectName: "autoBackupDropdown"
                menuHost: root.menuHost
                title: settings.autoBackupTitle
                onActivated: (frame) => settings.openAutoBackupMenu(frame)
            }
        }
        SettingsRow {
            title: root.strings.localized("settings.retention")
            detail: settings.retentionDetail
            Dropdown {
                menuHost: root.menuHost
                title: settings.retentionTitle
                onActivated: (frame) => settings.openRetentionMenu(frame)
            }
        }
        SettingsRow {
            title: root.strings.localized("settings.exportNaming")
            detail: settings.exportNamingDetail
            Dropdown {
                menuHost: root.menuHost
                title: settings.exportNamingTitle
                onActivated: (frame) => settings.openExportNamingMenu(frame)
            }
        }
        SettingsRow {
            objectName: "languageRow"
            title: root.strings.localized("settings.section.language")
            detail: settings.languageDetail
            Dropdown {
                objectName: "restartButton"
                visible: settings.languageChanged
                menuHost: root.menuHost
                tinted: true
                chevron: false
                title: root.strings.localized("settings.language.restart")
                onActivated: settings.relaunchApplication()
            }
            Dropdown {
                menuHost: root.menuHost
                title: settings.languageTitle
                onActivated: (frame) => settings.openLanguageMenu(frame)
            }
        }
        SettingsRow {
            objectName: "updatesRow"
            visible: settings.showsUpdates
            height: visible ? implicitHeight : 0
            title: root.strings.localized("updates.title")
            detail: root.strings.localized("updates.detail")
            Dropdown {
                menuHost: root.menuHost
                chevron: false
                enabledButton: !AppState.isBusy
                title: root.strings.localized("updates.check")
                onActivated: settings.checkForUpdates()
            }
        }
        SettingsRow {
            title: root.strings.localized("support.title")
            detail: settings.supportAddress
            Dropdown {
                objectName: "supportReportButton"
                menuHost: root.menuHost
                chevron: false
                title: root.strings.localized("support.report")
                onActivated: settings.showSupportReport()
            }
            Dropdown {
                menuHost: root.menuHost
                chevron: false
                title: root.strings.localized("support.contact")
                onActivated: settings.contactSupport()
            }
        }
    }
}
