// SPDX-License-Identifier: GPL-3.0-or-later
#include "Device/DeviceAppearance.h"
#include "Device/DeviceState.h"
#include "MessageCatcher.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;

namespace {

// Checks that QML bindings can read device records handed over as plain values. Each test fills
// records in C++, passes them as initial properties to a small QML object compiled from inline
// source, and reads the object's own properties back, so a value crosses into QML and out again. A
// fact left unset in C++ must arrive as undefined. The message catcher is created before the
// engine, and each test ends by requiring that no warning was caught.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// What a view binds to: plain values, and undefined for a fact the phone did
// not report.
const QByteArray viewSource = R"(
import QtQml
QtObject {
    property var device
    property var summary
    readonly property string name: device.info.name
    readonly property var build: device.info.buildVersion
    readonly property bool noImei: device.info.imei === undefined
    readonly property var language: device.info.profile.language
    readonly property var synced: device.info.profile.iCloudSyncedData
    readonly property var level: device.battery ? device.battery.currentCapacity : -1
    readonly property bool noCycles: device.battery.cycleCount === undefined
    readonly property var health: device.battery.maximumCapacityPercent
    readonly property bool noStorage: device.storage === undefined
    readonly property bool wifiUnknown: device.wifiConnectionsEnabled === undefined
    readonly property bool wireless: summary.isWireless
    readonly property var summaryName: summary.name
}
)";

// What the phone mock-up reads of an appearance.
const QByteArray mockupSource = R"(
import QtQml
QtObject {
    property var appearance
    readonly property string model: appearance.modelName
    readonly property real screenWidth: appearance.geometry.screenSize.width
    readonly property real outerCorner: appearance.geometry.outerCornerRadii.bottomTrailing
    readonly property real bezelTop: appearance.geometry.bezel.top
    readonly property int cutout: appearance.geometry.cutoutKind
    readonly property real islandWidth: appearance.geometry.cutoutSize.width
    readonly property bool noHomeButton: appearance.geometry.homeButton === undefined
    readonly property int buttonCount: appearance.geometry.buttons.length
    readonly property int lastButtonKind: appearance.geometry.buttons[4].kind
    readonly property real lastButtonOffset: appearance.geometry.buttons[4].offset
    readonly property var shellMid: appearance.shellPalette.mid
}
)";

// Compiles the source and creates its root object, with the properties set before the bindings are
// first evaluated; otherwise device.info would be read from an undefined device and log a type
// error. The caller owns the result and must keep the engine alive longer than it. On failure the
// result is null, and the expectations here have already reported the component's errors.
std::unique_ptr<QObject> createView(QQmlEngine &engine, const QByteArray &source, const QVariantMap &properties)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(s("qrc:/View.qml")));
    // EXPECT is used because the fatal ASSERT macros need a function that returns void; the
    // callers check the pointer with ASSERT themselves.
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> view(component.createWithInitialProperties(properties));
    EXPECT_NE(view, nullptr) << component.errorString().toStdString();
    return view;
}

} // namespace

TEST(DeviceRecordsInQml, TheMockupReadsGeometryAndPalette)
{
    DeviceInfo info = DeviceInfo::placeholder();
    const DeviceAppearance appearance = DeviceAppearance::resolve(info);

    // Declared before the engine and the view, so it is destroyed after them and listens while
    // they exist.
    QivoTest::MessageCatcher messages;
    QQmlEngine engine;
    const auto view = createView(engine, mockupSource, { { s("appearance"), QVariant::fromValue(appearance) } });
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->property("model").toString(), s("iPhone 16 Pro"));
    EXPECT_EQ(view->property("screenWidth").toDouble(), 402);
    EXPECT_EQ(view->property("outerCorner").toDouble(), 80);
    EXPECT_EQ(view->property("bezelTop").toDouble(), 18);
    EXPECT_EQ(view->property("cutout").toInt(), int(DeviceGeometry::CutoutKind::DynamicIsland));
    EXPECT_EQ(view->property("islandWidth").toDouble(), 126);
    EXPECT_TRUE(view->property("noHomeButton").toBool());
    // The source reads buttons[4], which exists because there are five; with fewer, the binding
    // would read a field of undefined and warn.
    EXPECT_EQ(view->property("buttonCount").toInt(), 5);
    EXPECT_EQ(view->property("lastButtonKind").toInt(), int(DeviceGeometry::Button::Kind::CameraControl));
    EXPECT_DOUBLE_EQ(view->property("lastButtonOffset").toDouble(), 545.23);
    EXPECT_EQ(view->property("shellMid").value<QColor>(), appearance.shellPalette.mid);
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}

TEST(DeviceRecordsInQml, ViewsReadFieldsAndAbsentFactsAreUndefined)
{
    ConnectedDevice device;
    device.info = DeviceInfo::placeholder();
    device.info.name = s("Ada's phone");
    device.info.buildVersion = s("21C62");
    device.info.profile.language = s("fr");
    device.info.profile.iCloudSyncedData = QList<SyncedDataClass> { SyncedDataClass::Notes };
    device.battery = BatteryInfo {};
    // cycleCount stays unset inside a battery that is present, while storage stays unset as a
    // whole, so absence is covered at both depths.
    device.battery->currentCapacity = 64;
    device.battery->maximumCapacityPercent = 91;
    const PhoneSummary summary { s("u"), std::nullopt, s("iPhone15,2"), true };

    QivoTest::MessageCatcher messages;
    QQmlEngine engine;
    const auto view = createView(engine, viewSource,
        { { s("device"), QVariant::fromValue(device) }, { s("summary"), QVariant::fromValue(summary) } });
    ASSERT_NE(view, nullptr);

    EXPECT_EQ(view->property("name").toString(), s("Ada's phone"));
    EXPECT_EQ(view->property("build").toString(), s("21C62"));
    EXPECT_TRUE(view->property("noImei").toBool());
    EXPECT_EQ(view->property("language").toString(), s("fr"));
    // The enum list reaches QML as raw texts, so Notes comes back as a string.
    EXPECT_EQ(view->property("synced").toStringList(), QStringList { s("Notes") });
    // 64 also shows that the conditional took its first branch, as an undefined battery would give
    // -1.
    EXPECT_EQ(view->property("level").toInt(), 64);
    EXPECT_TRUE(view->property("noCycles").toBool());
    EXPECT_EQ(view->property("health").toInt(), 91);
    EXPECT_TRUE(view->property("noStorage").toBool());
    EXPECT_TRUE(view->property("wifiUnknown").toBool());
    EXPECT_TRUE(view->property("wireless").toBool());
    // An undefined held in a var property comes back to C++ as an invalid QVariant.
    EXPECT_FALSE(view->property("summaryName").isValid());
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}
