// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App
import Qivo.Apps.Page
import Qivo.Backup.Browser
import Qivo.Backup.Page
import Qivo.Clean
import Qivo.Dashboard
import Qivo.DesignSystem
import Qivo.Media.Pages
import Qivo.Platform.Text
import Qivo.Transfer

// Components loaded by this file's Loaders reach the outer ids. qmllint 6.4
// accepts that only under `pragma ComponentBehavior: Bound`, which makes Qt
// 6.4 refuse to create those Loaders' components, so this one check is off
// here; every other check stands.
// qmllint disable unqualified

// The whole content of the main window: the tinted background, the tab bar
// over the selected page, one overlay card per open sheet, the layer a page
// lifts to the window root, and the menus and dialogs above everything. It
// keeps no state; every decision is read from the application state.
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

        // The root background: the canvas under a glow from the top and,
        // over its upper half, the page's tint, flattened into opaque fills.
        // Laid as three rectangles, the glow and the tint were blended over
        // every pixel of the window in every frame, which OpenGL without a
        // graphics processor (llvmpipe) pays on the CPU in each frame of a
        // scroll; an opaque fill is drawn as it stands, and not at all where
        // the page covers it. Below the middle the glow is even and the tint
        // gone, so the lower half is one colour, which the software renderer
        // fills where a gradient is worked out pixel by pixel. In the upper
        // half the two straight ramps laid one over the other are all but
        // straight, and the stop at its middle keeps them within rounding.
        Item {
            id: background
            objectName: "windowBackground"
            property color tint: root.sheets.usesHighlightTint ? DesignTokens.highlight : DesignTokens.accent

            function layered(glowAlpha: real, tintAlpha: real): color {
                const glow = DesignTokens.canvasGlow
                const lit = Qt.tint(DesignTokens.canvas, Qt.rgba(glow.r, glow.g, glow.b, glowAlpha))
                return Qt.tint(lit, Qt.rgba(background.tint.r, background.tint.g, background.tint.b, tintAlpha))
            }

            anchors.fill: parent
            Behavior on tint {
                enabled: !DesignTokens.reduceMotion
                ColorAnimation { duration: DesignTokens.tabEase; easing.type: Easing.OutCubic }
            }

            Rectangle {
                id: upperHalf
                width: parent.width
                height: Math.round(parent.height / 2)
                gradient: Gradient {
                    GradientStop { position: 0.0; color: background.layered(0.85, 0.05) }
                    GradientStop { position: 0.5; color: background.layered(0.635, 0.025) }
                    GradientStop { position: 1.0; color: background.layered(0.42, 0) }
                }
            }
            Rectangle {
                y: upperHalf.height
                width: parent.width
                height: parent.height - y
                color: background.layered(0.42, 0)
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
                    sourceComponent: {
                        switch (AppState.selectedTab) {
                        case AppState.Dashboard: return dashboardPage
                        case AppState.Apps: return appsPage
                        case AppState.Clean: return cleanPage
                        case AppState.Media: return mediaPage
                        case AppState.Transfer: return transferPage
                        }
                        return null
                    }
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
                        backupCard: compactBackupCard
                    }
                }

                Component {
                    id: cleanPage
                    CleanView {
                        objectName: "cleanView"
                        page: AppState.cleanPage
                        dashboard: AppState.dashboard
                        frameSpace: host
                    }
                }

                // The dashboard's backup card: compact, with the way to the backups page.
                Component {
                    id: compactBackupCard
                    BackupCard {
                        objectName: "compactBackupCard"
                        model: AppState.backupPage.card
                        compact: true
                        hasManage: true
                        onManage: root.sheets.open(RootSheets.Backups)
                    }
                }

                Component {
                    id: appsPage
                    AppsTab {
                        objectName: "appsPage"
                        model: AppState.appsPage
                        dashboard: AppState.dashboard
                    }
                }

                Component {
                    id: transferPage
                    TransferView {
                        objectName: "transferPage"
                        model: AppState.transfer
                        strings: root.strings
                        overlaySlot: AppState.windowOverlay
                        offline: Component {
                            DeviceOfflineView { model: AppState.dashboard }
                        }
                    }
                }

                // The media page over the media model, for the phone the
                // coordinator has; the duplicates page and the compare view
                // are the duplicate subsystem's.
                Component {
                    id: mediaPage
                    MediaView {
                        objectName: "mediaPage"
                        media: AppState.media
                        strings: root.strings
                        connected: AppState.mediaPhone.connected
                        wireless: AppState.mediaPhone.wireless
                        udid: AppState.mediaPhone.udid
                        connectionID: AppState.mediaPhone.connectionID
                        appNames: AppState.mediaPhone.appNames
                        overlaySlot: AppState.windowOverlay
                        offlineView: Component {
                            DeviceOfflineView { model: AppState.dashboard }
                        }
                        quickLookView: Component {
                            MediaQuickLook {}
                        }
                        duplicatesView: Component {
                            DuplicatesPageSlot {
                                media: AppState.media
                                udid: AppState.mediaPhone.udid
                                connectionID: AppState.mediaPhone.connectionID
                                presenter: AppState.menuCardPresenter
                            }
                        }
                        compareView: Component {
                            DuplicateCompareSlot {
                                media: AppState.media
                            }
                        }
                    }
                }
            }
        }

        // One layer per shown sheet, in the model's layer order, so the last
        // row is drawn on top. Escape reaches the topmost one through the
        // host, after any menu or dialog above it.
        Repeater {
            model: root.sheets
            delegate: Loader {
                id: layer

                required property int kind

                width: root.width
                height: root.height
                sourceComponent: {
                    switch (layer.kind) {
                    case RootSheets.Settings: return settingsSheet
                    case RootSheets.About: return aboutSheet
                    case RootSheets.DeviceDetails: return deviceDetailsSheet
                    case RootSheets.HardwareCheck: return hardwareCheckSheet
                    case RootSheets.Storage: return storageSheet
                    case RootSheets.Profiles: return profilesSheet
                    case RootSheets.Backups: return backupsSheet
                    case RootSheets.BackupBrowser: return backupBrowserSheet
                    }
                    return null
                }

                Component {
                    id: settingsSheet
                    OverlaySheet {
                        objectName: "settingsSheet"
                        title: root.sheets.title(RootSheets.Settings)
                        cardWidth: 520
                        cardRadius: 22
                        onCloseRequested: root.sheets.close(RootSheets.Settings)
                        SettingsView {
                            width: 520
                        }
                    }
                }
                Component {
                    id: aboutSheet
                    OverlaySheet {
                        objectName: "aboutSheet"
                        title: root.sheets.title(RootSheets.About)
                        cardWidth: about.implicitWidth
                        cardRadius: 22
                        onCloseRequested: root.sheets.close(RootSheets.About)
                        AboutView {
                            id: about
                            onCloseRequested: root.sheets.close(RootSheets.About)
                        }
                    }
                }
                // The two phone sheets of the dashboard.
                Component {
                    id: deviceDetailsSheet
                    PhoneSheet {
                        objectName: "deviceDetailsSheet"
                        title: root.sheets.title(RootSheets.DeviceDetails)
                        widest: 820
                        onCloseRequested: root.sheets.close(RootSheets.DeviceDetails)
                        sheet: Component {
                            DeviceDetailsOverlay {
                                model: AppState.dashboard
                                onCloseRequested: root.sheets.close(RootSheets.DeviceDetails)
                            }
                        }
                    }
                }
                Component {
                    id: storageSheet
                    PhoneSheet {
                        objectName: "storageSheet"
                        title: root.sheets.title(RootSheets.Storage)
                        onCloseRequested: root.sheets.close(RootSheets.Storage)
                        sheet: Component {
                            StorageOverlay {
                                model: AppState.dashboard
                                onCloseRequested: root.sheets.close(RootSheets.Storage)
                            }
                        }
                    }
                }
                // The sheets of later subsystems: each shows its own view once it exists.
                Component {
                    id: hardwareCheckSheet
                    PhoneSheet {
                        objectName: "hardwareCheckSheet"
                        title: root.sheets.title(RootSheets.HardwareCheck)
                        widest: 640
                        onCloseRequested: root.sheets.close(RootSheets.HardwareCheck)
                        sheet: Component {
                            HardwareCheckOverlay {
                                onCloseRequested: root.sheets.close(RootSheets.HardwareCheck)
                            }
                        }
                    }
                }
                Component {
                    id: profilesSheet
                    PhoneSheet {
                        objectName: "profilesSheet"
                        title: root.sheets.title(RootSheets.Profiles)
                        widest: 640
                        onCloseRequested: root.sheets.close(RootSheets.Profiles)
                        sheet: Component {
                            ProfilesOverlay {
                                onCloseRequested: root.sheets.close(RootSheets.Profiles)
                            }
                        }
                    }
                }
                Component {
                    id: backupsSheet
                    OverlaySheet {
                        id: backups
                        objectName: "backupsSheet"
                        anchors.fill: parent
                        title: root.sheets.title(RootSheets.Backups)
                        verticalPadding: 36
                        cardWidth: Math.min(width - 80, 760)
                        cardRadius: 22
                        onCloseRequested: root.sheets.close(RootSheets.Backups)
                        BackupView {
                            objectName: "backupView"
                            width: backups.cardWidth
                            height: Math.min(implicitHeight, backups.height - 72)
                            model: AppState.backupPage
                            onCloseRequested: root.sheets.close(RootSheets.Backups)
                        }
                    }
                }
                Component {
                    id: backupBrowserSheet
                    OverlaySheet {
                        id: browserSheet
                        objectName: "backupBrowserSheet"
                        anchors.fill: parent
                        title: root.sheets.title(RootSheets.BackupBrowser)
                        cardWidth: Math.min(width - 80, 560)
                        cardRadius: 16
                        verticalPadding: 36
                        onCloseRequested: root.sheets.close(RootSheets.BackupBrowser)
                        BackupBrowserOverlay {
                            objectName: "backupBrowserOverlay"
                            width: browserSheet.cardWidth
                            model: AppState.backupBrowser
                            onCloseRequested: root.sheets.close(RootSheets.BackupBrowser)
                        }
                    }
                }
            }
        }

        // The layer a page lifts to the window root: above the sheets, below
        // the host's menus and dialogs.
        Loader {
            objectName: "windowOverlay"
            anchors.fill: parent
            active: AppState.windowOverlay.current !== null
            sourceComponent: AppState.windowOverlay.current as Component
        }
    }

    // Our own file chooser, over everything, where the desktop offers none.
    Loader {
        objectName: "fileChooserSlot"
        anchors.fill: parent
        active: AppState.fallbackFileChooser !== null
        sourceComponent: FileChooserPanel {
            chooser: AppState.fallbackFileChooser
        }
    }
}
