// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace Qivo::DesignSystem {

// Colour components are whole numbers over 255 (kept exact, not rounded).
QColor tokenColor(int red, int green, int blue, qreal opacity);

// The font families the kit draws with; all are Debian font packages that
// scripts/install-deps installs. Chinese text falls back to Noto Sans CJK
// through fontconfig.
namespace FontFamily {
inline constexpr const char *sans = "Inter";
inline constexpr const char *mono = "DejaVu Sans Mono";
inline constexpr const char *numeric = "Noto Sans"; // its digits are of equal width
inline constexpr const char *icons = "Material Icons";
// The rounded face ships its medium weight as a family of its own.
inline constexpr const char *rounded = "Quicksand";
inline constexpr const char *roundedMedium = "Quicksand Medium";
} // namespace FontFamily

// True when the interface language is Chinese. Asked anew every time a title
// font is built; tests replace it.
extern std::function<bool()> prefersChinese;

// A font of the kit: the sans family at a point size and weight.
QFont sansFont(qreal pointSize, QFont::Weight weight);
// Titles: the rounded face, semibold, one step lighter for Chinese text.
QFont roundedTitleFont(qreal pointSize);

// The one place where colours, fonts, timings and the accessibility settings
// the kit honours are defined. QML reads it as the singleton DesignTokens.
class DesignTokens : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

#define QIVO_COLOR(name) Q_PROPERTY(QColor name READ name CONSTANT)
    QIVO_COLOR(canvas)
    QIVO_COLOR(cardFill)
    QIVO_COLOR(textPrimary)
    QIVO_COLOR(textSecondary)
    QIVO_COLOR(textTertiary)
    QIVO_COLOR(textFaint)
    QIVO_COLOR(primaryFill)
    QIVO_COLOR(hairline)
    QIVO_COLOR(fillFaint)
    QIVO_COLOR(tileFill)
    QIVO_COLOR(tileStroke)
    QIVO_COLOR(fillSubtle)
    QIVO_COLOR(fillControl)
    QIVO_COLOR(fillStrong)
    QIVO_COLOR(accent)
    QIVO_COLOR(canvasGlow)
    QIVO_COLOR(panelFill)
    QIVO_COLOR(progressTrack)
    QIVO_COLOR(highlight)
    QIVO_COLOR(positive)
    QIVO_COLOR(caution)
    QIVO_COLOR(destructive)
    QIVO_COLOR(storageApps)
    QIVO_COLOR(storagePhotos)
    QIVO_COLOR(storageOther)
    QIVO_COLOR(storageSystem)
    QIVO_COLOR(apricot)
    QIVO_COLOR(stone)
    QIVO_COLOR(sage)
    QIVO_COLOR(storageRest)
    QIVO_COLOR(shadow)
    QIVO_COLOR(black)
    QIVO_COLOR(whiteStrong)
    QIVO_COLOR(barTrack)
    QIVO_COLOR(storageFree)
#undef QIVO_COLOR

    Q_PROPERTY(QFont headlineFont READ headlineFont CONSTANT)
    Q_PROPERTY(QFont bodyFont READ bodyFont CONSTANT)
    Q_PROPERTY(QFont bodyMediumFont READ bodyMediumFont CONSTANT)
    Q_PROPERTY(QFont captionFont READ captionFont CONSTANT)
    Q_PROPERTY(QFont numericFont READ numericFont CONSTANT)
    Q_PROPERTY(QFont numericMediumFont READ numericMediumFont CONSTANT)
    Q_PROPERTY(QFont bodySemiboldFont READ bodySemiboldFont CONSTANT)
    Q_PROPERTY(QFont monoFont READ monoFont CONSTANT)
    Q_PROPERTY(QFont displayFont READ displayFont NOTIFY titleFontsChanged)
    Q_PROPERTY(QFont titleFont READ titleFont NOTIFY titleFontsChanged)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)

    // Durations in milliseconds; every curve is an ease-out.
    Q_PROPERTY(int quickEase READ quickEase CONSTANT)
    Q_PROPERTY(int hoverEase READ hoverEase CONSTANT)
    Q_PROPERTY(int pressEase READ pressEase CONSTANT)
    Q_PROPERTY(int revealEase READ revealEase CONSTANT)
    Q_PROPERTY(int tabEase READ tabEase CONSTANT)
    Q_PROPERTY(int overlayEase READ overlayEase CONSTANT)
    Q_PROPERTY(int menuEase READ menuEase CONSTANT)

    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(
        bool reduceTransparency READ reduceTransparency WRITE setReduceTransparency NOTIFY reduceTransparencyChanged)
    Q_PROPERTY(bool increasedContrast READ increasedContrast WRITE setIncreasedContrast NOTIFY increasedContrastChanged)

public:
    // The one instance, for C++ and for every QML engine alike; created on
    // first use and living for the process. No engine takes ownership of it.
    static DesignTokens *instance();
    // What QML's singleton is built from (QML builds a fresh object from a
    // public default constructor instead, hence the private one below).
    static DesignTokens *create(QQmlEngine *, QJSEngine *);

    static QColor canvas()
    {
        return tokenColor(15, 19, 23, 1);
    }
    static QColor cardFill()
    {
        return tokenColor(28, 37, 44, 0.85);
    }
    static QColor textPrimary()
    {
        return tokenColor(237, 236, 238, 0.94);
    }
    static QColor textSecondary()
    {
        return tokenColor(237, 236, 238, 0.68);
    }
    static QColor textTertiary()
    {
        return tokenColor(237, 236, 238, 0.56);
    }
    static QColor textFaint()
    {
        return tokenColor(237, 236, 238, 0.26);
    }
    static QColor primaryFill()
    {
        return tokenColor(232, 229, 223, 1);
    }
    static QColor hairline()
    {
        return tokenColor(237, 236, 238, 0.10);
    }
    static QColor fillFaint()
    {
        return tokenColor(237, 236, 238, 0.04);
    }
    static QColor tileFill()
    {
        return tokenColor(237, 236, 238, 0.035);
    }
    static QColor tileStroke()
    {
        return tokenColor(237, 236, 238, 0.12);
    }
    static QColor fillSubtle()
    {
        return tokenColor(237, 236, 238, 0.06);
    }
    static QColor fillControl()
    {
        return tokenColor(237, 236, 238, 0.08);
    }
    static QColor fillStrong()
    {
        return tokenColor(237, 236, 238, 0.16);
    }
    static QColor accent()
    {
        return tokenColor(217, 194, 156, 1);
    }
    static QColor canvasGlow()
    {
        return tokenColor(34, 48, 58, 1);
    }
    static QColor panelFill()
    {
        return tokenColor(22, 29, 35, 1);
    }
    static QColor progressTrack()
    {
        return tokenColor(70, 59, 44, 1);
    }
    static QColor highlight()
    {
        return tokenColor(205, 174, 150, 1);
    }
    static QColor positive()
    {
        return tokenColor(79, 214, 169, 1);
    }
    static QColor caution()
    {
        return tokenColor(255, 202, 133, 1);
    }
    static QColor destructive()
    {
        return tokenColor(255, 123, 123, 1);
    }
    static QColor storageApps()
    {
        return tokenColor(232, 180, 154, 1);
    }
    static QColor storagePhotos()
    {
        return tokenColor(182, 164, 118, 1);
    }
    static QColor storageOther()
    {
        return tokenColor(151, 132, 108, 1);
    }
    static QColor storageSystem()
    {
        return tokenColor(94, 121, 135, 1);
    }
    static QColor apricot()
    {
        return tokenColor(248, 195, 135, 1);
    }
    static QColor stone()
    {
        return tokenColor(181, 170, 144, 1);
    }
    static QColor sage()
    {
        return tokenColor(158, 204, 171, 1);
    }
    static QColor storageRest()
    {
        return tokenColor(237, 236, 238, 0.16);
    }
    static QColor shadow()
    {
        return QColor::fromRgbF(0, 0, 0, 0.4f);
    }
    static QColor black()
    {
        return QColor::fromRgbF(0, 0, 0, 1);
    }
    static QColor whiteStrong()
    {
        return QColor::fromRgbF(1, 1, 1, 0.8f);
    }
    static QColor barTrack()
    {
        return tokenColor(237, 236, 238, 0.08);
    }
    static QColor storageFree()
    {
        return tokenColor(237, 236, 238, 0.2);
    }

    static QFont headlineFont()
    {
        return sansFont(15, QFont::DemiBold);
    }
    static QFont bodyFont()
    {
        return sansFont(13, QFont::Normal);
    }
    static QFont bodyMediumFont()
    {
        return sansFont(13, QFont::Medium);
    }
    static QFont captionFont()
    {
        return sansFont(12, QFont::Normal);
    }
    static QFont numericFont();
    static QFont numericMediumFont();
    static QFont bodySemiboldFont()
    {
        return sansFont(13, QFont::DemiBold);
    }
    static QFont monoFont();
    static QFont displayFont()
    {
        return roundedTitleFont(24);
    }
    static QFont titleFont()
    {
        return roundedTitleFont(20);
    }
    Q_INVOKABLE QFont roundedTitle(qreal pointSize) const
    {
        return roundedTitleFont(pointSize);
    }
    static QString iconFamily()
    {
        return QString::fromLatin1(FontFamily::icons);
    }

    static int quickEase()
    {
        return 120;
    }
    static int hoverEase()
    {
        return 120;
    }
    static int pressEase()
    {
        return 120;
    }
    static int revealEase()
    {
        return 250;
    }
    static int tabEase()
    {
        return 250;
    }
    static int overlayEase()
    {
        return 250;
    }
    static int menuEase()
    {
        return 120;
    }

    // A token with an opacity applied on top of its own.
    Q_INVOKABLE static QColor withOpacity(const QColor &color, qreal opacity);
    // The kit's texts from the application's string tables: the interface
    // language's text for the key, the key itself when the tables lack it.
    // The kit's views name their keys as localized("common.clear") or
    // textKey("common.close"), so the key check of the tables sees them.
    Q_INVOKABLE static QString localized(const QString &key);
    Q_INVOKABLE static QString textKey(const QString &key)
    {
        return key;
    }
    // Animation length for a token, or 0 under reduce motion.
    Q_INVOKABLE int motion(int milliseconds) const
    {
        return m_reduceMotion ? 0 : milliseconds;
    }

    bool reduceMotion() const
    {
        return m_reduceMotion;
    }
    void setReduceMotion(bool on);
    bool reduceTransparency() const
    {
        return m_reduceTransparency;
    }
    void setReduceTransparency(bool on);
    bool increasedContrast() const
    {
        return m_increasedContrast;
    }
    void setIncreasedContrast(bool on);

    // Reads the desktop's animation switch in the background and applies it
    // when it answers; see MotionPreference.h.
    void followDesktopMotionSetting();

    // The interface language changed: title fonts are rebuilt.
    void refreshTitleFonts()
    {
        Q_EMIT titleFontsChanged();
    }

Q_SIGNALS:
    void reduceMotionChanged();
    void reduceTransparencyChanged();
    void increasedContrastChanged();
    void titleFontsChanged();

private:
    explicit DesignTokens(QObject *parent);

    bool m_reduceMotion = false;
    bool m_reduceTransparency = false;
    bool m_increasedContrast = false;
};

} // namespace Qivo::DesignSystem
