/*
 * Turns the data of a drop into item providers that load without waiting. Dropped URLs come first,
 * and each is handed on as it is. Only without them is picture data taken, and it is written to a
 * temporary PNG when a file is asked for. Each load calls its callback before it returns, with an
 * empty value on failure.
 */
#include "Previews/MimeDropProviders.h"

#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

namespace Qivo {

namespace {

class URLProvider : public ItemProvider
{
public:
    explicit URLProvider(QUrl url)
        : m_url(std::move(url))
    {
    }
    bool hasFileURL() const override { return true; }
    bool conformsTo(ShareType) const override { return false; }
    void loadFileURLItem(std::function<void(const QVariant &)> done) override { done(QVariant(m_url)); }
    void loadFileRepresentation(ShareType, std::function<void(const QString &)> done) override { done({}); }

private:
    const QUrl m_url;
};

class PictureDataProvider : public ItemProvider
{
public:
    explicit PictureDataProvider(QImage image)
        : m_image(std::move(image))
    {
    }
    bool hasFileURL() const override { return false; }
    bool conformsTo(ShareType type) const override { return type == ShareType::Image; }
    void loadFileURLItem(std::function<void(const QVariant &)> done) override { done({}); }
    void loadFileRepresentation(ShareType type, std::function<void(const QString &)> done) override
    {
        // A private folder of its own, gone when the callback has returned.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Picture.png"));
        // The folder's validity is checked before saving, since an invalid one offers no place to
        // write.
        if (type != ShareType::Image || !folder.isValid() || !m_image.save(path, "PNG")) {
            done({});
            return;
        }
        // The folder is deleted when this method ends, so a receiver that needs the file for
        // longer must copy it inside the callback.
        done(path);
    }

private:
    const QImage m_image;
};

} // namespace

ItemProviders itemProvidersFromMimeData(const QMimeData &data)
{
    ItemProviders providers;
    for (const QUrl &url : data.urls())
        providers.append(std::make_shared<URLProvider>(url));
    // A picture dragged along with its URL gives the URL provider alone, so one drop does not
    // yield the same content twice.
    if (providers.isEmpty() && data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (!image.isNull())
            providers.append(std::make_shared<PictureDataProvider>(image));
    }
    return providers;
}

} // namespace Qivo
