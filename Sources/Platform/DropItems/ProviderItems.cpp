// SPDX-License-Identifier: GPL-3.0-or-later
#include "Platform/DropItems/ProviderItems.h"

#include <QStringDecoder>

namespace Qivo {

namespace {

// Picks the reading by the value's stored type. Both text forms go through this strict parser,
// which rejects empty or malformed text, but only a string can then fall back to a local path.
std::optional<QUrl> parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QUrl> fileURLFromProviderItem(const QVariant &item)
{
    if (!item.isValid())
        return std::nullopt;
    switch (item.metaType().id()) {
    case QMetaType::QUrl: {
        const QUrl url = item.toUrl();
        if (url.isEmpty())
            return std::nullopt;
        return url;
    }
    case QMetaType::QByteArray: {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Decoding happens in the conversion to QString, so hasError() can only be asked after
        // this line.
        const QString text = decoder.decode(item.toByteArray());
        if (decoder.hasError())
            return std::nullopt;
        return parsedURL(text);
    }
    case QMetaType::QString: {
        const QString text = item.toString();
        if (const auto url = parsedURL(text))
            return url;
        if (text.isEmpty())
            return std::nullopt;
        // Reached by text that strict parsing rejects, such as "/tmp/100%.jpg", where the % starts
        // no valid escape.
        return QUrl::fromLocalFile(text);
    }
    default:
        return std::nullopt;
    }
}

} // namespace Qivo
