// SPDX-License-Identifier: GPL-3.0-or-later
// qivo-render: draws one QML component of the application to a PNG, headless.
//
//   qivo-render --type Qivo.App/ContentView [--size 1280x820]
//               [--prop name=<JSON value>]... --out view.png
//   qivo-render --url qrc:/qt/qml/Qivo/App/QivoMainWindow.qml --out window.png
//
// The component sees the application's state as in the application: no
// phone, or the phones on the usbmuxd socket that USBMUXD_SOCKET_ADDRESS
// names (the virtual phone's). It runs as a test host, so the state starts as
// on a first launch and nothing but the PNG is written.

#include "Fixtures.h"
#include "ViewHarness.h"

#include "App/AppDelegate.h"
#include "App/LiveCoordinator.h"
#include "DesignSystem/DesignTokens.h"
#include "Device/DeviceCoordinator.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>
#include <QThreadPool>

namespace {

// The state's coordinator when no phone socket is named: it never sees a
// phone and refuses every command.
class IdleCoordinator final : public Qivo::DeviceCoordinatorPort
{
public:
    Qivo::DeviceState state() const override { return Qivo::DeviceStates::Disconnected {}; }
    QList<Qivo::PhoneSummary> phones() const override { return {}; }
    std::optional<QString> switchingTo() const override { return std::nullopt; }
    QUuid runtimeID() const override { return m_runtime; }
    void setDeviceChangeHandler(DeviceChangeHandler) override { }
    void switchToPhone(const QString &) override { }
    void startPolling() override { }
    void stopRuntime() override { }
    Qivo::CommandResult setWifiSync(const QString &, bool) override { return refusal(); }
    Qivo::CommandResult renameDevice(const QString &, const QString &) override { return refusal(); }
    Qivo::CommandResult restartOrShutDown(bool, const QString &) override { return refusal(); }
    static Qivo::CommandResult refusal()
    {
        return Qivo::deviceError(Qivo::DeviceError::Kind::NoDevice, QStringLiteral("render"));
    }

private:
    const QUuid m_runtime = QUuid::createUuid();
};

// One polling round with the reads it starts, run to the end, so the frame
// shows the phone as the application shows it once it has settled.
void readPhones(Qivo::DeviceCoordinator &coordinator)
{
    const QFuture<void> round = coordinator.pollOnce();
    while (!round.isFinished())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QThreadPool::globalInstance()->waitForDone();
    QivoTest::ViewHarness::settle();
}

} // namespace

int main(int argc, char **argv)
{
    // Settings in memory, no picture store, no catalogue download.
    qputenv("XCTestConfigurationFilePath", "1");
    QivoTest::prepareHeadlessEnvironment();
    QApplication app(argc, argv);
    QivoTest::chooseSceneGraphBackend();
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws a QML component of the application to a PNG."));
    parser.addHelpOption();
    const QCommandLineOption typeOption(
        QStringLiteral("type"), QStringLiteral("Module/Type to create."), QStringLiteral("module/type"));
    const QCommandLineOption urlOption(
        QStringLiteral("url"), QStringLiteral("QML file to create."), QStringLiteral("url"));
    const QCommandLineOption sizeOption(
        QStringLiteral("size"), QStringLiteral("Frame size."), QStringLiteral("WxH"), QStringLiteral("1280x820"));
    const QCommandLineOption propOption(
        QStringLiteral("prop"), QStringLiteral("Initial property."), QStringLiteral("name=json"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("file"));
    parser.addOptions({ typeOption, urlOption, sizeOption, propOption, outOption });
    parser.process(app);

    QTextStream err(stderr);
    const QStringList sizeParts = parser.value(sizeOption).split(QLatin1Char('x'));
    const QSize size = sizeParts.size() == 2 ? QSize(sizeParts[0].toInt(), sizeParts[1].toInt()) : QSize();
    if (!parser.isSet(outOption) || parser.isSet(typeOption) == parser.isSet(urlOption) || size.isEmpty()) {
        err << parser.helpText();
        return 2;
    }

    QVariantMap properties;
    for (const QString &assignment : parser.values(propOption)) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            err << "bad --prop " << assignment << "\n";
            return 2;
        }
        // Wrapped in an array so that bare JSON scalars ("12", "true") parse too.
        const QByteArray json = "[" + assignment.mid(equals + 1).toUtf8() + "]";
        const QJsonDocument document = QJsonDocument::fromJson(json);
        properties.insert(assignment.left(equals),
            document.isArray() ? document.array().at(0).toVariant() : QVariant(assignment.mid(equals + 1)));
    }

    Qivo::AppDelegate::Options options = Qivo::AppDelegate::Options::standard();
    if (!qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS"))
        options.makeCoordinator = [] { return new IdleCoordinator; };
    // Owns the state QML's AppState resolves to; the views go first.
    Qivo::AppDelegate delegate(std::move(options));
    if (auto *live = qobject_cast<Qivo::LiveCoordinator *>(delegate.appState().deviceCoordinator())) {
        // The second round reads what the first one found.
        readPhones(live->coordinator());
        readPhones(live->coordinator());
        if (!delegate.appState().deviceCoordinator()->isConnected())
            err << "no phone on " << qEnvironmentVariable("USBMUXD_SOCKET_ADDRESS") << "\n";
    }
    // The frame shows where animations end.
    Qivo::DesignSystem::DesignTokens::instance()->setReduceMotion(true);

    QivoTest::ViewHarness harness;
    QObject *object = nullptr;
    if (parser.isSet(typeOption)) {
        const QStringList parts = parser.value(typeOption).split(QLatin1Char('/'));
        if (parts.size() == 2)
            object = harness.create(parts[0], parts[1], properties);
    } else {
        object = harness.create(QUrl(parser.value(urlOption)), properties);
    }
    const QImage image = object ? harness.render(object, size) : QImage();
    for (const QString &warning : harness.warnings())
        err << warning << "\n";
    delegate.stopRuntime();
    if (image.isNull() || !image.save(parser.value(outOption))) {
        err << "could not render\n";
        return 1;
    }
    return harness.warnings().isEmpty() ? 0 : 3;
}
