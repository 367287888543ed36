// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QRunnable>
#include <QString>
#include <QUrl>

class QQmlEngine;

namespace Qivo {

// Pictures of local files for the preview views, decoded off the GUI thread
// through the one picture decoder, at most as large as the view asks
// (sourceSize) and never above 4096 pixels on the longer side.
class PreviewImageProvider : public QQuickAsyncImageProvider
{
public:
    static constexpr const char *providerId = "qivopreview";
    static constexpr int maxLongSide = 4096;

    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

    // "image://qivopreview/<the path, percent-encoded>".
    static QUrl sourceFor(const QString &path);
    static QString pathFor(const QString &id);
    // Adds the provider to the engine unless it has one already.
    static void install(QQmlEngine *engine);
};

// One decode on the pool. It reports to its response through a signal, so a
// response the engine has dropped (the view went away) is simply no longer
// connected when the decode ends.
class PreviewDecodeJob : public QObject, public QRunnable
{
    Q_OBJECT

public:
    PreviewDecodeJob(QString path, int longSide);
    void run() override;

Q_SIGNALS:
    void decoded(const QImage &image);

private:
    const QString m_path;
    const int m_longSide;
};

} // namespace Qivo
