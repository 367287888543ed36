// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/DesignTokens.h"

#include "DesignSystem/MotionPreference.h"
#include "Platform/Properties/SetIfChanged.h"
#include "Platform/Text/Localized.h"
#include "Platform/Workers/OnContext.h"

#include <QCoreApplication>
#include <QJSEngine>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace Qivo::DesignSystem {

QColor tokenColor(int red, int green, int blue, qreal opacity)
{
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0), float(opacity));
}

// The interface language the string tables were chosen for (the language
// setting first), not the system locale, which may differ from it.
std::function<bool()> prefersChinese = [] { return Qivo::prefersChinese(); };

QFont sansFont(qreal pointSize, QFont::Weight weight)
{
    // Sizes are points of the layout, i.e. device-independent pixels.
    QFont font(QString::fromLatin1(FontFamily::sans));
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight);
    return font;
}

QFont roundedTitleFont(qreal pointSize)
{
    QFont::Weight weight = QFont::DemiBold;
    if (prefersChinese && prefersChinese())
        weight = QFont::Medium;
    // The rounded face has no semibold cut: its bold stands in for semibold,
    // its medium family for medium.
    QFont font(QString::fromLatin1(weight == QFont::Medium ? FontFamily::roundedMedium : FontFamily::rounded));
    font.setPixelSize(qRound(pointSize));
    font.setWeight(weight == QFont::Medium ? QFont::Normal : QFont::Bold);
    return font;
}

QFont DesignTokens::numericFont()
{
    // Qt 6.4 cannot switch OpenType features, so the digits must be of equal
    // width by default in the family used here.
    QFont font(QString::fromLatin1(FontFamily::numeric));
    font.setPixelSize(13);
    return font;
}

QFont DesignTokens::numericMediumFont()
{
    QFont font = numericFont();
    font.setWeight(QFont::Medium);
    return font;
}

QFont DesignTokens::monoFont()
{
    QFont font(QString::fromLatin1(FontFamily::mono));
    font.setPixelSize(13);
    font.setStyleHint(QFont::Monospace);
    return font;
}

DesignTokens::DesignTokens(QObject *parent)
    : QObject(parent)
{
}

DesignTokens *DesignTokens::instance()
{
    static QPointer<DesignTokens> tokens;
    if (!tokens) {
        tokens = new DesignTokens(QCoreApplication::instance());
        // Tests decide the setting themselves; the desktop's must not leak in.
        if (!QStandardPaths::isTestModeEnabled())
            tokens->followDesktopMotionSetting();
    }
    return tokens;
}

DesignTokens *DesignTokens::create(QQmlEngine *, QJSEngine *)
{
    DesignTokens *tokens = instance();
    // The engine must not delete the process-wide instance.
    QJSEngine::setObjectOwnership(tokens, QJSEngine::CppOwnership);
    return tokens;
}

QColor DesignTokens::withOpacity(const QColor &color, qreal opacity)
{
    QColor result = color;
    result.setAlphaF(float(color.alphaF() * opacity));
    return result;
}

QString DesignTokens::localized(const QString &key)
{
    return Qivo::localized(key);
}

void DesignTokens::setReduceMotion(bool on)
{
    setIfChanged(this, m_reduceMotion, on, &DesignTokens::reduceMotionChanged);
}

void DesignTokens::setReduceTransparency(bool on)
{
    setIfChanged(this, m_reduceTransparency, on, &DesignTokens::reduceTransparencyChanged);
}

void DesignTokens::setIncreasedContrast(bool on)
{
    setIfChanged(this, m_increasedContrast, on, &DesignTokens::increasedContrastChanged);
}

void DesignTokens::followDesktopMotionSetting()
{
    thenOn(QtConcurrent::run([] { return desktopAsksForReducedMotion(gsettingsReader()); }), this,
        [this](bool reduce) { setReduceMotion(reduce); });
}

} // namespace Qivo::DesignSystem

#include "moc_DesignTokens.cpp"
