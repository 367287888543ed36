// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QSizeF>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace Qivo {

// The state and rules of one light preview overlay: the card's size in its
// container, the zoom (which enlarges the card, not its content), the keys
// and wheel turns the card takes, and the texts of its pill and buttons.
// The overlay view only binds to it and forwards input.
class LightPreviewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl fileUrl READ fileUrl WRITE setFileUrl NOTIFY fileUrlChanged)
    // Bytes; a double for QML, exact far beyond any file size.
    Q_PROPERTY(double size READ sizeValue WRITE setSizeValue NOTIFY sizeChanged)
    Q_PROPERTY(QSizeF containerSize READ containerSize WRITE setContainerSize NOTIFY layoutChanged)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY layoutChanged)
    Q_PROPERTY(double cardWidth READ cardWidth NOTIFY layoutChanged)
    Q_PROPERTY(double cardHeight READ cardHeight NOTIFY layoutChanged)
    // Whether the last zoom change asked to be animated (keys, buttons,
    // double click); pinches and wheel turns follow the fingers at once.
    Q_PROPERTY(bool zoomAnimated READ zoomAnimated NOTIFY layoutChanged)
    Q_PROPERTY(bool isZoomable READ isZoomable NOTIFY fileUrlChanged)
    Q_PROPERTY(bool usesPlainWheelZoom READ usesPlainWheelZoom NOTIFY fileUrlChanged)
    Q_PROPERTY(double contentVerticalInset READ contentVerticalInset NOTIFY fileUrlChanged)
    Q_PROPERTY(double contentHorizontalInset READ contentHorizontalInset NOTIFY fileUrlChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY sizeChanged)
    Q_PROPERTY(QString closeTitle READ closeTitle CONSTANT)

public:
    enum class KeyAction { NotHandled, Close, ZoomIn, ZoomOut, ZoomReset };
    Q_ENUM(KeyAction)

    // Reads a file's picture ratio (width / height as shown); blocking, run
    // on a worker. Tests replace it.
    using AspectReader = std::function<std::optional<double>(const QString &path)>;

    explicit LightPreviewModel(QObject *parent = nullptr);

    QUrl fileUrl() const { return m_fileUrl; }
    // A new file drops the zoom back to the minimum at once (not on the first).
    void setFileUrl(const QUrl &url);
    qint64 size() const { return m_size; }
    void setSize(qint64 bytes);
    double sizeValue() const { return double(m_size); }
    void setSizeValue(double bytes) { setSize(qint64(bytes)); }
    QSizeF containerSize() const { return m_container; }
    void setContainerSize(QSizeF size);

    double zoomScale() const { return m_zoomScale; }
    double cardWidth() const { return cardSize().width(); }
    double cardHeight() const { return cardSize().height(); }
    QSizeF cardSize() const;
    bool zoomAnimated() const { return m_zoomAnimated; }
    bool isZoomable() const;
    bool usesPlainWheelZoom() const;
    double contentVerticalInset() const { return isZoomable() ? 0 : 44; }
    double contentHorizontalInset() const { return isZoomable() ? 0 : 12; }
    QString sizeText() const;
    QString closeTitle() const;
    std::optional<double> aspectRatio() const { return m_aspect; }

    // The six zoom operations.
    Q_INVOKABLE void magnify(double delta);
    Q_INVOKABLE void commandScroll(double delta);
    Q_INVOKABLE void smartMagnify();
    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void zoomReset();

    // What a key press does, first match wins: Escape and Ctrl+W close
    // (whatever else is held); on a zoomable file +/= zoom in, - out, 0
    // back, the keypad's alike (keypad 0 also with Num Lock off). The key is
    // judged by its key code, never its text: with Ctrl held the text is a
    // control character.
    static KeyAction keyAction(int key, Qt::KeyboardModifiers modifiers, bool zoomable);
    // Runs the key's action (a close is signalled); false when not handled.
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    // A wheel turn over the card: a zoom turn (Ctrl held, or no modifier on
    // a picture) zooms when the file zooms and is consumed either way; any
    // other turn is left to the content below (false).
    Q_INVOKABLE bool wheel(int modifiers, double pixelDeltaY, double angleDeltaY);

    // Shows the file selected in the desktop's file manager.
    Q_INVOKABLE void reveal();

    void setAspectReader(AspectReader reader) { m_readAspect = std::move(reader); }
    void setRevealer(std::function<void(const QString &path)> reveal) { m_reveal = std::move(reveal); }

Q_SIGNALS:
    void fileUrlChanged();
    void sizeChanged();
    void layoutChanged();
    void closeRequested();

private:
    void applyZoom(double requested, bool animated);
    void readAspect();
    double limit() const;

    QUrl m_fileUrl;
    qint64 m_size = 0;
    QSizeF m_container;
    double m_zoomScale = 1.0;
    bool m_zoomAnimated = false;
    std::optional<double> m_aspect;
    QHash<QString, std::optional<double>> m_aspects; // per file, read once
    AspectReader m_readAspect;
    std::function<void(const QString &path)> m_reveal;
    quint64 m_aspectToken = 0;
};

} // namespace Qivo
