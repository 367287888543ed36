import QtQuick
import Qivo.App
import Qivo.Dashboard
import Qivo.DesignSystem
import Qivo.Platform.Text

// The whole content of the main window: the tinted background, the tab bar
// over the selected page, and one overlay card per open sheet. It keeps no
// state; every decision is read from the application state.
Item {
    id: root

    readonly property Localizer strings: AppState.strings
    readonly property RootSheets sheets: AppState.sheets

    // While a restart or shut-down is being sent, the window takes no input.
    enabled: !AppState.isSendingPower

    // Menus and dialogs of every view are drawn above all of this by the
    // one host, which also gives the views their presenter.
    MenuCardHost {
        id: host
        objectName: "menuCardHost"
        anchors.fill: parent
        presenter: AppState.menuCardPresenter

        // The root background: canvas, a glow from the top, and the page's tint.
        Rectangle {
            anchors.fill: parent
            color: DesignTokens.canvas
        }
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(DesignTokens.canvasGlow.r, DesignTokens.canvasGlow.g, DesignTokens.canvasGlow.b, 0.85) }
                GradientStop { position: 0.5; color: Qt.rgba(DesignTokens.canvasGlow.r, DesignTokens.canvasGlow.g, DesignTokens.canvasGlow.b, 0.42) }
                GradientStop { position: 1.0; color: Qt.rgba(DesignTokens.canvasGlow.r, DesignTokens.canvasGlow.g, DesignTokens.canvasGlow.b, 0.42) }
            }
        }
        Rectangle {
            id: tintWash
            objectName: "tintWash"
            property color tint: root.sheets.usesHighlightTint ? DesignTokens.highlight : DesignTokens.accent
            width: parent.width
            height: parent.height / 2
            gradient: Gradient {
                GradientStop { position: 0.0; color: Qt.rgba(tintWash.tint.r, tintWash.tint.g, tintWash.tint.b, 0.05) }
                GradientStop { position: 1.0; color: Qt.rgba(tintWash.tint.r, tintWash.tint.g, tintWash.tint.b, 0) }
            }
            Behavior on tint {
                enabled: !DesignTokens.reduceMotion
                ColorAnimation { duration: DesignTokens.tabEase; easing.type: Easing.OutCubic }
            }
        }

        Column {
            id: mainColumn
            anchors.fill: parent
            Accessible.ignored: root.sheets.isOverlayOpen

            Item {
                width: parent.width
                height: 10
            }
            TabBar {
                objectName: "tabBar"
                anchors.horizontalCenter: parent.horizontalCenter
                model: AppState.tabBar
                menuHost: root
            }
            Item {
                width: parent.width
                height: 6
            }
            Item {
                id: pageArea
                width: parent.width
                height: parent.height - y

                // One page at a time: a change of tab makes a new page and drops
                // the old one at once; the new one fades in from 0.88.
                Loader {
                    id: page
                    objectName: "page"
                    anchors.fill: parent
                    sourceComponent: AppState.selectedTab === AppState.Dashboard ? dashboardPage : pendingPage
                    property int tab: AppState.tabBar.selectedIndex
                    onTabChanged: {
                        active = false
                        active = true
                        fadeIn.restart()
                    }
                    NumberAnimation on opacity {
                        id: fadeIn
                        from: DesignTokens.reduceMotion ? 1 : 0.88
                        to: 1
                        duration: DesignTokens.quickEase
                        easing.type: Easing.OutCubic
                    }
                }

                Component {
                    id: dashboardPage
                    DashboardView {
                        objectName: "dashboardPage"
                        model: AppState.dashboard
                    }
                }

                // Each later page replaces this placeholder as its subsystem arrives.
                Component {
                    id: pendingPage
                    TabStatusView {
                        objectName: "pagePlaceholder"
                        title: AppState.tabBar.selectedTitle
                        detail: root.strings.localized("common.notAvailableYet")
                    }
                }
            }
        }

        OverlaySheet {
            objectName: "settingsSheet"
            anchors.fill: parent
            shown: root.sheets.settings
            cardWidth: 520
            cardRadius: 22
            onCloseRequested: root.sheets.closeSettings()
            Loader {
                width: 520
                active: root.sheets.settings
                sourceComponent: SettingsView {
                    menuHost: root
                }
            }
        }

        OverlaySheet {
            id: aboutSheet
            objectName: "aboutSheet"
            anchors.fill: parent
            shown: root.sheets.about
            cardWidth: aboutLoader.item ? aboutLoader.item.implicitWidth : 540
            cardRadius: 22
            onCloseRequested: root.sheets.closeAbout()
            Loader {
                id: aboutLoader
                active: root.sheets.about
                sourceComponent: AboutView {
                    onCloseRequested: root.sheets.closeAbout()
                }
            }
        }

        // The two phone sheets of the dashboard, sized from the window; the
        // view inside is made only while its card shows.
        PhoneSheet {
            objectName: "deviceDetailsSheet"
            z: 1
            shown: root.sheets.deviceDetails
            widest: 820
            onCloseRequested: root.sheets.closeDeviceDetails()
            sheet: Component {
                DeviceDetailsOverlay {
                    model: AppState.dashboard
                    onCloseRequested: root.sheets.closeDeviceDetails()
                }
            }
        }

        PhoneSheet {
            objectName: "storageSheet"
            z: 3
            shown: root.sheets.storage
            onCloseRequested: root.sheets.closeStorage()
            sheet: Component {
                StorageOverlay {
                    model: AppState.dashboard
                    onCloseRequested: root.sheets.closeStorage()
                }
            }
        }

        // The sheets of later subsystems: each shows its own view once it exists.
        Repeater {
            model: [
                { name: "hardwareCheckSheet", width: 720 },
                { name: "profilesSheet", width: 640 },
                { name: "backupsSheet", width: 720 },
                { name: "backupBrowserSheet", width: 560 }
            ]
            delegate: OverlaySheet {
                id: pending
                required property var modelData
                required property int index
                objectName: modelData.name
                z: [2, 4, 5, 6][index]
                width: root.width
                height: root.height
                verticalPadding: 36
                cardWidth: Math.min(root.width - 80, modelData.width)
                shown: [root.sheets.hardwareCheck, root.sheets.profiles, root.sheets.backups,
                        root.sheets.backupBrowser][index]
                onCloseRequested: [root.sheets.closeHardwareCheck, root.sheets.closeProfiles,
                                   root.sheets.closeBackups, root.sheets.closeBackupBrowser][index]()
                Item {
                    width: pending.cardWidth
                    height: 260
                    TabStatusView {
                        anchors.fill: parent
                        title: [root.strings.localized("hardware.open"), root.strings.localized("profiles.menu"),
                                root.strings.localized("dashboard.viewBackups"),
                                root.strings.localized("backupBrowser.title")][pending.index]
                        detail: root.strings.localized("common.notAvailableYet")
                    }
                    ModalCloseButton {
                        anchors.top: parent.top
                        anchors.right: parent.right
                        anchors.margins: 16
                        onClicked: pending.closeRequested()
                    }
                }
            }
        }
    }
}
