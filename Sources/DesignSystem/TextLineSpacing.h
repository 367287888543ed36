// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextDocument>
#include <QtQml/qqmlregistration.h>

namespace Qivo::DesignSystem {

// Extra space between the lines of a selectable text: a TextEdit has no
// lineHeight of its own, so this sets every paragraph of its document to
// `spacing` points between lines, again whenever the text is replaced.
//
//     TextEdit { id: body; TextLineSpacing { document: body.textDocument; spacing: 4 } }
//
// The document stays the TextEdit's; this only formats it. Main thread.
class TextLineSpacing : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    using QObject::QObject;

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    qreal spacing() const { return m_spacing; }
    void setSpacing(qreal spacing);

Q_SIGNALS:
    void documentChanged();
    void spacingChanged();

private:
    void apply();

    QPointer<QQuickTextDocument> m_document;
    QPointer<QTextDocument> m_text;
    QMetaObject::Connection m_changes;
    qreal m_spacing = 0;
    bool m_applying = false;
};

} // namespace Qivo::DesignSystem
