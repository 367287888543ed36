// SPDX-License-Identifier: GPL-3.0-or-later
#include "Media/Pages/MediaSymbolProvider.h"

#include "Media/Pages/MediaPictureTexture.h"

#include "DesignSystem/Symbols.h"

#include <QPainter>
#include <QSvgRenderer>

namespace Qivo {

namespace {

// QivoSymbol's stroke, in points whatever the symbol's size.
constexpr double strokePoints = 1.7;

} // namespace

// The Texture type makes the engine ask through requestTexture(); requestImage() then runs only
// because requestTexture() and its remake function call it.
MediaSymbolProvider::MediaSymbolProvider()
    : QQuickImageProvider(QQmlImageProviderBase::Texture)
{
}

QImage MediaSymbolProvider::draw(const QString &name, const QColor &color, double nominalSize, int pixels)
{
    // Either path of a symbol may be absent. With both absent, or with a pixel count or nominal
    // size of 0 or less, the result is a null image.
    const DesignSystem::OwnSymbol symbol = DesignSystem::ownSymbol(name);
    if (pixels <= 0 || nominalSize <= 0 || (!symbol.stroke && !symbol.fill))
        return {};
    // The paths lie in a 24-unit box that spans the symbol's edge; the
    // stroke keeps its width in points as the box is scaled.
    const double stroke = strokePoints * 24.0 / DesignSystem::ownSymbolEdge(nominalSize);
    // The hex form drops alpha, so alpha travels apart as an opacity: "#80ff0000" becomes
    // "#ff0000" with 0.5020.
    const QString colour = color.name(QColor::HexRgb);
    const QString opacity = QString::number(color.alphaF(), 'f', 4);
    QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">");
    if (symbol.stroke) {
        // The width is in box units: an edge of 48 points gives 1.7 * 24 / 48 = 0.85.
        svg += QStringLiteral("<path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-opacity=\"%3\" stroke-width=\"%4\" "
                              "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>")
                   .arg(QLatin1String(symbol.stroke), colour, opacity, QString::number(stroke, 'f', 4));
    }
    // Not an else: a symbol with both paths gets its fill painted over its stroke.
    if (symbol.fill) {
        svg += QStringLiteral("<path d=\"%1\" fill=\"%2\" fill-opacity=\"%3\"/>")
                   .arg(QLatin1String(symbol.fill), colour, opacity);
    }
    svg += QStringLiteral("</svg>");
    QSvgRenderer renderer(svg.toUtf8());
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so it is cleared before the symbol is blended in.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

QImage MediaSymbolProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QStringList parts = id.split(u'/');
    QImage image;
    if (parts.size() == 3) {
        // The colour as QML writes it ("rrggbb" or "aarrggbb"), without the
        // "#" a URL would take for a fragment.
        const QColor color(QLatin1Char('#') + parts[1]);
        // Text that is no number gives 0, which draw() turns down.
        const double nominal = parts[2].toDouble();
        // Only the requested width counts, as the picture is square; without one, the edge in
        // points is taken as pixels.
        const int pixels
            = requestedSize.width() > 0 ? requestedSize.width() : qRound(DesignSystem::ownSymbolEdge(nominal));
        if (color.isValid())
            image = draw(parts[0], color, nominal, pixels);
    }
    if (size)
        *size = image.size();
    return image;
}

QQuickTextureFactory *MediaSymbolProvider::requestTexture(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image = requestImage(id, size, requestedSize);
    if (image.isNull())
        return nullptr;
    // The function captures the id and size by value and uses a provider of its own, so it never
    // depends on this one's lifetime.
    return new MediaPictureTexture(std::move(image),
        [id, requestedSize] { return MediaSymbolProvider().requestImage(id, nullptr, requestedSize); });
}

} // namespace Qivo
