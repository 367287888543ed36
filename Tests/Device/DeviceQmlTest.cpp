#include "Device/DeviceState.h"
#include "MessageCatcher.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

using namespace Qivo;

namespace {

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

} // namespace

TEST(DeviceRecordsInQml, ViewsReadFieldsAndAbsentFactsAreUndefined)
{
    ConnectedDevice device;
    device.info = DeviceInfo::placeholder();
    device.info.name = s("Ada's phone");
    device.info.buildVersion = s("21C62");
    device.info.profile.language = s("fr");
    device.info.profile.iCloudSyncedData = QList<SyncedDataClass>{SyncedDataClass::Notes};
    device.battery = BatteryInfo{};
    device.battery->currentCapacity = 64;
    device.battery->maximumCapacityPercent = 91;
    const PhoneSummary summary{s("u"), std::nullopt, s("iPhone15,2"), true};

    QivoTest::MessageCatcher messages;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(viewSource, QUrl(s("qrc:/DeviceView.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> view(component.createWithInitialProperties(
        {{s("device"), QVariant::fromValue(device)}, {s("summary"), QVariant::fromValue(summary)}}));
    ASSERT_NE(view, nullptr) << component.errorString().toStdString();

    EXPECT_EQ(view->property("name").toString(), s("Ada's phone"));
    EXPECT_EQ(view->property("build").toString(), s("21C62"));
    EXPECT_TRUE(view->property("noImei").toBool());
    EXPECT_EQ(view->property("language").toString(), s("fr"));
    EXPECT_EQ(view->property("synced").toStringList(), QStringList{s("Notes")});
    EXPECT_EQ(view->property("level").toInt(), 64);
    EXPECT_TRUE(view->property("noCycles").toBool());
    EXPECT_EQ(view->property("health").toInt(), 91);
    EXPECT_TRUE(view->property("noStorage").toBool());
    EXPECT_TRUE(view->property("wifiUnknown").toBool());
    EXPECT_TRUE(view->property("wireless").toBool());
    EXPECT_FALSE(view->property("summaryName").isValid());
    EXPECT_TRUE(messages.warnings().isEmpty()) << messages.warnings().join(QLatin1Char('\n')).toStdString();
}
