// qivo-render: draws one QML component of the application to a PNG, headless.
//
//   qivo-render --type Qivo.App/ContentView [--size 1280x820]
//               [--prop name=<JSON value>]... --out view.png
//   qivo-render --url qrc:/qt/qml/Qivo/App/QivoMainWindow.qml --out window.png

#include "Fixtures.h"
#include "ViewHarness.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTextStream>

int main(int argc, char **argv)
{
    QivoTest::prepareHeadlessEnvironment();
    QApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Draws a QML component of the application to a PNG."));
    parser.addHelpOption();
    const QCommandLineOption typeOption(QStringLiteral("type"), QStringLiteral("Module/Type to create."), QStringLiteral("module/type"));
    const QCommandLineOption urlOption(QStringLiteral("url"), QStringLiteral("QML file to create."), QStringLiteral("url"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("Frame size."), QStringLiteral("WxH"), QStringLiteral("1280x820"));
    const QCommandLineOption propOption(QStringLiteral("prop"), QStringLiteral("Initial property."), QStringLiteral("name=json"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("file"));
    parser.addOptions({typeOption, urlOption, sizeOption, propOption, outOption});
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
    if (image.isNull() || !image.save(parser.value(outOption))) {
        err << "could not render\n";
        return 1;
    }
    return harness.warnings().isEmpty() ? 0 : 3;
}
