import QtQuick

// The root view of the main window.
Item {
    id: root

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#22303a" }
            GradientStop { position: 0.6; color: "#0f1317" }
        }
    }

    Text {
        objectName: "appTitle"
        anchors.centerIn: parent
        text: "Qivo"
        color: "#f2ede4"
        font.pixelSize: 34
        font.weight: Font.DemiBold
    }
}
