// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Previews/PreviewLease.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace Qivo {

// The state behind one Quick Look view: which file the view shows and the
// preview-cache lease that keeps that file from the cache's sweep for exactly
// as long as it is shown. The view hands every change of its inputs to
// update() and calls dismantle() when it leaves the scene.
//
// Order matters: the shown file is cleared before the old lease is dropped,
// so the view never draws a file whose lease has already been released.
// Updating with the file already shown changes nothing, not even the lease.
//
// Besides the file, it gives the view what to draw it with (contentKind) and,
// for a text file, its first 8 KiB, read off the GUI thread.
class QuickLookCoordinator : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QUrl shownUrl READ shownUrl NOTIFY shownUrlChanged)
    Q_PROPERTY(ContentKind contentKind READ contentKind NOTIFY shownUrlChanged)
    Q_PROPERTY(QString fileName READ fileName NOTIFY shownUrlChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY shownUrlChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool holdsLease READ holdsLease NOTIFY shownUrlChanged)

public:
    enum class ContentKind {
        Nothing, // no file shown
        Image, // a still picture, drawn from the preview image provider
        AnimatedImage, // a GIF, drawn from the file itself so it moves
        Pdf,
        Video,
        Audio,
        Text,
        Icon, // any other file: its icon and name
    };
    Q_ENUM(ContentKind)

    explicit QuickLookCoordinator(QObject *parent = nullptr);
    ~QuickLookCoordinator() override;

    Q_INVOKABLE void update(const QUrl &url, const Qivo::PreviewLease &lease);
    Q_INVOKABLE void dismantle();

    QUrl shownUrl() const { return m_url; }
    ContentKind contentKind() const { return m_kind; }
    QString fileName() const { return m_url.fileName(); }
    QUrl imageSource() const;
    QString text() const { return m_text; }
    bool holdsLease() const { return m_lease.isValid(); }
    const PreviewLease &lease() const { return m_lease; }

    void classBegin() override { }
    // Makes sure the engine that shows this view has the preview pictures.
    void componentComplete() override;

    static ContentKind kindFor(const QUrl &url);
    // The first 8 KiB of a text file for the view: none when the file cannot
    // be read or decodes neither as UTF-8 nor as UTF-16. Blocking.
    static std::optional<QString> readTextPrefix(const QString &path);

Q_SIGNALS:
    void shownUrlChanged();
    void textChanged();

private:
    void show(const QUrl &url, ContentKind kind);
    void loadText();

    QUrl m_url; // the file the view shows; empty for none
    PreviewLease m_lease;
    ContentKind m_kind = ContentKind::Nothing;
    QString m_text;
    quint64 m_textToken = 0;
};

} // namespace Qivo
