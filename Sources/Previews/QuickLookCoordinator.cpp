// SPDX-License-Identifier: GPL-3.0-or-later
#include "Previews/QuickLookCoordinator.h"

#include "Platform/Workers/WhenReady.h"
#include "Previews/FileKinds.h"
#include "Previews/PreviewImageProvider.h"
#include "Previews/PreviewsLog.h"

#include <QFile>
#include <QQmlEngine>
#include <QtConcurrent/QtConcurrentRun>

namespace Qivo {

// Decides how a file is previewed and publishes its url, kind and text to the view. update()
// classifies the url and passes it to show(), which sets url and kind together and, for text,
// starts a read on a worker thread. Each show() raises m_textToken, so a read begun for an earlier
// file is dropped when it returns.
QuickLookCoordinator::QuickLookCoordinator(QObject *parent)
    : QObject(parent)
{
}

QuickLookCoordinator::~QuickLookCoordinator() = default;

void QuickLookCoordinator::componentComplete()
{
    // qmlEngine() is null for an object QML did not create; install() then does nothing.
    PreviewImageProvider::install(qmlEngine(this));
}

void QuickLookCoordinator::update(const QUrl &url, const PreviewLease &lease)
{
    // The same url again keeps the current content and lease; the lease passed in is not taken.
    if (!m_url.isEmpty() && m_url == url)
        return;
    // Emptied before the lease is replaced, so the old cached file stays protected until listeners
    // have been told to let go of it.
    show({}, ContentKind::Nothing);
    m_lease = lease;
    show(url, kindFor(url));
}

void QuickLookCoordinator::dismantle()
{
    show({}, ContentKind::Nothing);
    m_lease = {};
    // show() signals only a change, and does so while the old lease is still held; this signal
    // follows its release and comes even when nothing was shown.
    Q_EMIT shownUrlChanged();
}

QUrl QuickLookCoordinator::imageSource() const
{
    if (m_kind != ContentKind::Image)
        return {};
    return PreviewImageProvider::sourceFor(m_url.toLocalFile());
}

QuickLookCoordinator::ContentKind QuickLookCoordinator::kindFor(const QUrl &url)
{
    if (url.isEmpty())
        return ContentKind::Nothing;
    if (!url.isLocalFile())
        return ContentKind::Icon;
    const QString path = url.toLocalFile();
    // A file of unknown kind counts as a document and so gets an icon.
    switch (FileKinds::kindOf(path).value_or(FileKind::Document)) {
    case FileKind::Image:
        return FileKinds::extensionOf(path) == u"gif" ? ContentKind::AnimatedImage : ContentKind::Image;
    case FileKind::Video:
        return ContentKind::Video;
    case FileKind::Audio:
        return ContentKind::Audio;
    case FileKind::Pdf:
        return ContentKind::Pdf;
    case FileKind::Text:
        return ContentKind::Text;
    case FileKind::Document:
    case FileKind::Archive:
        return ContentKind::Icon;
    }
    return ContentKind::Icon;
}

std::optional<QString> QuickLookCoordinator::readTextPrefix(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The second argument tells decodeText() that the file goes on past the bytes read.
    return FileKinds::decodeText(file.read(FileKinds::textPrefixBytes), file.size() > FileKinds::textPrefixBytes);
}

void QuickLookCoordinator::show(const QUrl &url, ContentKind kind)
{
    // Compared before the members are overwritten.
    const bool changed = m_url != url || m_kind != kind;
    m_url = url;
    m_kind = kind;
    ++m_textToken;
    if (!m_text.isEmpty()) {
        m_text.clear();
        Q_EMIT textChanged();
    }
    if (changed)
        Q_EMIT shownUrlChanged();
    if (kind == ContentKind::Text)
        loadText();
}

void QuickLookCoordinator::loadText()
{
    const quint64 token = m_textToken;
    const QString path = m_url.toLocalFile();
    // The worker gets a copy of the path and runs a static function, so it never touches this
    // object.
    whenReady(QtConcurrent::run(&QuickLookCoordinator::readTextPrefix, path), this,
        [this, token, path](const std::optional<QString> &text) {
            // If file A was loading with token 5, update() to file B calls show() twice and makes
            // it 7, so A's text is discarded.
            if (token != m_textToken)
                return;
            if (!text) {
                qCWarning(lcPreviews) << "text preview: cannot read or decode" << path;
                // Same url, new kind: show() signals the change, and an icon starts no further
                // read.
                show(m_url, ContentKind::Icon);
                return;
            }
            m_text = *text;
            Q_EMIT textChanged();
        });
}

} // namespace Qivo

#include "moc_QuickLookCoordinator.cpp"
