// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Qivo.App

// The one main window. It only hosts the root view; the window's own look
// (dark canvas, minimum size) is fixed here so a first frame never flashes.
// The application delegate shows it, places it and guards its closing.
Window {
    id: window
    objectName: "mainWindow"
    title: "Qivo"
    width: 1280
    height: 820
    minimumWidth: 1080
    minimumHeight: 720
    visible: false
    color: "#0f1317"

    ContentView {
        objectName: "contentView"
        anchors.fill: parent
    }

    // The application menu's commands, as window shortcuts. Quitting closes
    // the window, which the delegate refuses while something runs.
    Shortcut {
        sequences: ["Ctrl+,"]
        onActivated: AppState.sheets.open(RootSheets.Settings)
    }
    Shortcut {
        sequences: ["Ctrl+Q"]
        onActivated: window.close()
    }
}
