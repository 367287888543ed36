// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the application icon's PNG sizes from its SVG at build time, so the
// hicolor theme's pictures are always the logo as it is drawn now.
//   qivo-icon-render <svg> <out-folder> <size>...
// writes <out-folder>/<size>x<size>/qivo.png for each size.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: qivo-icon-render <svg> <out-folder> <size>...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "qivo-icon-render: %s is no SVG it can draw\n", qPrintable(arguments.at(1)));
        return 1;
    }
    for (const QString &argument : arguments.mid(3)) {
        bool isNumber = false;
        const int size = argument.toInt(&isNumber);
        if (!isNumber || size <= 0 || size > 1024) {
            std::fprintf(stderr, "qivo-icon-render: %s is no icon size\n", qPrintable(argument));
            return 2;
        }
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, size, size));
        painter.end();
        const QString folder = QDir(arguments.at(2)).filePath(QStringLiteral("%1x%1").arg(size));
        if (!QDir().mkpath(folder) || !image.save(QDir(folder).filePath(QStringLiteral("qivo.png")))) {
            std::fprintf(stderr, "qivo-icon-render: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
