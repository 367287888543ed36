// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/PreviewImageProvider.h"

#include "Previews/PictureDecoder.h"
#include "Previews/PreviewsLog.h"

#include <QQmlEngine>
#include <QQuickTextureFactory>
#include <QThreadPool>

namespace Qivo {

namespace {

// Answers QML image requests by decoding on the global thread pool. requestImageResponse() turns
// the id back into a path, caps the size and returns a DecodeResponse, whose constructor starts a
// PreviewDecodeJob. The job emits decoded() from a pool thread; with the response as context the
// result is queued to the response's own thread, where the image or error is stored before
// finished() tells the engine to collect it.
class DecodeResponse : public QQuickImageResponse
{
public:
    DecodeResponse(const QString &path, int longSide)
    {
        auto *job = new PreviewDecodeJob(path, longSide);
        QObject::connect(job, &PreviewDecodeJob::decoded, this, [this](const QImage &image) {
            m_image = image;
            if (image.isNull())
                m_error = QStringLiteral("not a readable picture");
            Q_EMIT finished();
        });
        // Started only once connected, since a quick decode could otherwise signal before anyone
        // listens. The pool deletes the job after run().
        QThreadPool::globalInstance()->start(job);
    }

    QQuickTextureFactory *textureFactory() const override
    {
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override { return m_error; }

private:
    QImage m_image;
    QString m_error;
};

} // namespace

PreviewDecodeJob::PreviewDecodeJob(QString path, int longSide)
    : m_path(std::move(path))
    , m_longSide(longSide)
{
}

void PreviewDecodeJob::run()
{
    const QImage image = PictureDecoder::decode(m_path, m_longSide).image;
    if (image.isNull())
        qCWarning(lcPreviews) << "preview picture: cannot decode" << m_path;
    // Emitted for a null image too; without it the response would never finish.
    Q_EMIT decoded(image);
}

QQuickImageResponse *PreviewImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    int longSide = maxLongSide;
    // A request of 800×600 gives 800 and one of 6000×200 gives 4096; a missing or zero side leaves
    // the full cap.
    if (requestedSize.isValid() && !requestedSize.isEmpty())
        longSide = std::min(maxLongSide, std::max(requestedSize.width(), requestedSize.height()));
    return new DecodeResponse(pathFor(id), longSide);
}

QUrl PreviewImageProvider::sourceFor(const QString &path)
{
    QUrl url;
    url.setScheme(QStringLiteral("image"));
    url.setHost(QString::fromLatin1(providerId));
    // Every slash of the path encoded too, so the whole path is one id.
    url.setPath(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path)), QUrl::TolerantMode);
    return url;
}

QString PreviewImageProvider::pathFor(const QString &id)
{
    return QUrl::fromPercentEncoding(id.toUtf8());
}

void PreviewImageProvider::install(QQmlEngine *engine)
{
    const QString name = QString::fromLatin1(providerId);
    // The engine takes ownership of the provider, so repeated calls must not add another.
    if (engine && !engine->imageProvider(name))
        engine->addImageProvider(name, new PreviewImageProvider);
}

} // namespace Qivo

#include "moc_PreviewImageProvider.cpp"
