#include "App/AppLanguage.h"
#include "Platform/Text/Localized.h"
#include "App/PrivateFolders.h"
#include "App/RootWindow.h"
#include "App/ScratchFolders.h"
#include "Platform/Settings/Settings.h"

#include <QApplication>
#include <QDateTime>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    const QDateTime launchTime = QDateTime::currentDateTime();
    const bool underTestHarness = Qivo::runsUnderTestHarness();
    Qivo::Settings &settings = Qivo::Settings::standard();
    if (!underTestHarness)
        settings.writeLaunchDefaults();

    // QtCharts' QML types need the widgets application object.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qivo"));
    QApplication::setOrganizationName(QStringLiteral("Qivo"));
    QApplication::setApplicationVersion(QStringLiteral(QIVO_VERSION));
    // Every control is styled by our own design system; Basic is the one
    // built-in style that takes customisation without fighting back.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The interface language is fixed for this run from the list the previous
    // run left; a new choice is written for the next launch.
    Qivo::StringCatalog::shared();
    settings.registerLaunchDefaults();
    if (!underTestHarness)
        Qivo::applyLanguagePreference(settings);

    // Scratch files of earlier runs go, unless another instance still runs.
    Qivo::InstanceLock instanceLock(Qivo::privateRuntimeFolder());
    if (!underTestHarness)
        Qivo::startScratchPurge(instanceLock, Qivo::scratchFolder(), launchTime);

    QQmlApplicationEngine engine;
    Qivo::prepareEngine(engine);
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app,
        [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(Qivo::rootWindowUrl());
    if (engine.rootObjects().isEmpty())
        return 1;
    return QApplication::exec();
}
