// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/TextLineSpacing.h"

#include <QQuickTextDocument>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace Qivo::DesignSystem {

// The connection to the old text is cut before the pointers change, so a document given up earlier
// can no longer start apply(). A null document is accepted: it leaves m_text null and nothing
// connected.
void TextLineSpacing::setDocument(QQuickTextDocument *document)
{
    if (document == m_document)
        return;
    disconnect(m_changes);
    m_document = document;
    m_text = document ? document->textDocument() : nullptr;
    // A new text replaces the document's blocks and their formats with it.
    if (m_text)
        m_changes = connect(m_text, &QTextDocument::contentsChanged, this, &TextLineSpacing::apply);
    apply();
    Q_EMIT documentChanged();
}

void TextLineSpacing::setSpacing(qreal spacing)
{
    // qFuzzyCompare is relative and useless against 0, the initial spacing; adding 1 to both sides
    // makes 0 comparable.
    if (qFuzzyCompare(spacing + 1, m_spacing + 1))
        return;
    m_spacing = spacing;
    apply();
    Q_EMIT spacingChanged();
}

void TextLineSpacing::apply()
{
    // m_text turns null by itself when the document is destroyed elsewhere.
    if (!m_text || m_applying)
        return;
    // Looks for the first block that differs, so an edit that keeps the spacing costs one pass and
    // no formatting.
    bool already = true;
    for (QTextBlock block = m_text->begin(); block.isValid() && already; block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        already = format.lineHeightType() == QTextBlockFormat::LineDistanceHeight
            && qFuzzyCompare(format.lineHeight() + 1, m_spacing + 1);
    }
    if (already)
        return;
    // Formatting is itself a change of the contents: it must not start again.
    m_applying = true;
    QTextBlockFormat format;
    format.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(m_text);
    cursor.select(QTextCursor::Document);
    // Merging touches the line height alone; alignment, margins and other block properties stay.
    cursor.mergeBlockFormat(format);
    m_applying = false;
}

} // namespace Qivo::DesignSystem

#include "moc_TextLineSpacing.cpp"
