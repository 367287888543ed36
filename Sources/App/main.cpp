#include "App/RootWindow.h"

#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

int main(int argc, char *argv[])
{
    // QtCharts' QML types need the widgets application object.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Qivo"));
    QApplication::setOrganizationName(QStringLiteral("Qivo"));
    QApplication::setApplicationVersion(QStringLiteral(QIVO_VERSION));
    // Every control is styled by our own design system; Basic is the one
    // built-in style that takes customisation without fighting back.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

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
