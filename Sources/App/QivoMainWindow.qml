import QtQuick

// The one main window. It only hosts the root view; the window's own look
// (dark canvas, minimum size) is fixed here so a first frame never flashes.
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
}
