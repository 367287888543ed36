// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/Symbols.h"

#include "Platform/Properties/SetIfChanged.h"

#include <QHash>

namespace Qivo::DesignSystem {

// Maps symbol names to something drawable: SVG path strings for the app's own symbols, one
// character of an icon font for the platform's. A battery reading is first turned into one of the
// own names. Both tables are built on their first lookup and are constant from then on. A name
// missing from a table gives an empty result, not an error. SymbolSource holds a name and looks up
// its stroke and fill on each read.
QString batterySymbolName(int percent, bool isCharging, bool isFullyCharged)
{
    // Full is tested before charging, so a full battery on the charger shows the full symbol
    // without the bolt.
    if (isFullyCharged)
        return QStringLiteral("qivo.battery.100");
    // Charging hides the level: 15 and 80 percent give the same symbol.
    if (isCharging)
        return QStringLiteral("qivo.battery.charging");
    // The limits lie about midway between the drawn levels: 88 shows as 100, 87 as 75, 62 as 50,
    // 37 as 25, and 12 as the bare outline.
    if (percent >= 88)
        return QStringLiteral("qivo.battery.100");
    if (percent > 62)
        return QStringLiteral("qivo.battery.75");
    if (percent > 37)
        return QStringLiteral("qivo.battery.50");
    if (percent > 12)
        return QStringLiteral("qivo.battery.25");
    // Zero and negative values end up here too.
    return QStringLiteral("qivo.battery");
}

namespace {

// The six battery entries share this stroke, so they line up exactly and differ in their fill
// alone. The first subpath is the rounded body, from x 2 to 19 and y 8 to 16; the second is the
// terminal at x 21.5. Changing the body means changing the fills in the table as well.
#define QIVO_BATTERY_OUTLINE                                                                                           \
    "M3.5 8h14a1.5 1.5 0 0 1 1.5 1.5v5a1.5 1.5 0 0 1-1.5 1.5h-14A1.5 1.5 0 0 1 2 14.5v-5A1.5 1.5 0 0 1 3.5 8Z M21.5 "  \
    "10.5v3"

// Each entry gives the stroke path first and the fill path second, with nullptr for a part the
// symbol lacks. The paths are string literals, so the pointers stay valid for the whole run and
// can be copied freely.
const QHash<QString, OwnSymbol> &ownSymbols()
{
    // Circles are arcs that end 0.01 beside their start and are then closed, because SVG leaves
    // out an arc whose two ends coincide. The battery fills start at x 4 and are 3.5, 7, 10.5 and
    // 13 wide for 25, 50, 75 and 100. A new symbol has to use the same scale as the others, whose
    // coordinates run to about 22.
    static const QHash<QString, OwnSymbol> table = {
        { QStringLiteral("qivo.folder"),
            { "M3 7.5a2 2 0 0 1 2-2h4.2l2 2H19a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2Z", nullptr } },
        { QStringLiteral("qivo.file"), { "M6 3h8l4 4v14H6Z M14 3v4h4", nullptr } },
        { QStringLiteral("qivo.document"), { "M6 3h8l4 4v14H6Z M14 3v4h4 M9 12h6 M9 15.5h6", nullptr } },
        { QStringLiteral("qivo.photo"),
            { "M3.5 5.5h17v13h-17Z M3.5 15.5l5-5 4 4 2.5-2.5 5.5 5.5", "M16 8a1.6 1.6 0 1 0 0.01 0Z" } },
        { QStringLiteral("qivo.video"), { "M3.5 6.5h11v11h-11Z M14.5 10.5l6-3v9l-6-3", nullptr } },
        { QStringLiteral("qivo.camera"),
            { "M3.5 8h4l1.5-2.5h6L16.5 8h4v11h-17Z M12 10a3.2 3.2 0 1 0 0.01 0Z", nullptr } },
        { QStringLiteral("qivo.microphone"),
            { "M9 4.5a3 3 0 0 1 6 0v6.5a3 3 0 0 1-6 0Z M6 11a6 6 0 0 0 12 0 M12 17v3.5 M9 20.5h6", nullptr } },
        { QStringLiteral("qivo.contact"), { "M12 4a3.5 3.5 0 1 0 0.01 0Z M5 20c0.8-4 3.7-6 7-6s6.2 2 7 6", nullptr } },
        { QStringLiteral("qivo.message"), { "M4 5.5h16v11H10l-4.5 3.5v-3.5H4Z", nullptr } },
        { QStringLiteral("qivo.phone"),
            { "M6.5 3.5h3l1.5 4-2 1.5a11 11 0 0 0 6 6l1.5-2 4 1.5v3a2 2 0 0 1-2 2A16 16 0 0 1 4.5 5.5a2 2 0 0 1 2-2Z",
                nullptr } },
        { QStringLiteral("qivo.note"), { "M5 3.5h14v17H5Z M8.5 8h7 M8.5 11.5h7 M8.5 15h4", nullptr } },
        { QStringLiteral("qivo.bookmark"), { "M6.5 3.5h11v17l-5.5-4-5.5 4Z", nullptr } },
        { QStringLiteral("qivo.book"),
            { "M3.5 5.5c3-1 6-1 8.5 1c2.5-2 5.5-2 8.5-1v13c-3-1-6-1-8.5 1c-2.5-2-5.5-2-8.5-1Z M12 6.5v13", nullptr } },
        { QStringLiteral("qivo.device"),
            { "M8 2.5h8a2 2 0 0 1 2 2v15a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2v-15a2 2 0 0 1 2-2Z M10.5 5h3", nullptr } },
        { QStringLiteral("qivo.profile"), { "M12 3l7 3v5c0 4.5-3 8-7 10c-4-2-7-5.5-7-10V6Z M9 12l2 2 4-4", nullptr } },
        { QStringLiteral("qivo.export"), { "M12 14V3.5 M8 7.5l4-4 4 4 M5 12v7.5h14V12", nullptr } },
        { QStringLiteral("qivo.drop"), { "M12 3.5V14 M8 10l4 4 4-4 M5 16v3.5h14V16", nullptr } },
        { QStringLiteral("qivo.battery"), { QIVO_BATTERY_OUTLINE, nullptr } },
        { QStringLiteral("qivo.battery.25"), { QIVO_BATTERY_OUTLINE, "M4 10h3.5v4H4Z" } },
        { QStringLiteral("qivo.battery.50"), { QIVO_BATTERY_OUTLINE, "M4 10h7v4H4Z" } },
        { QStringLiteral("qivo.battery.75"), { QIVO_BATTERY_OUTLINE, "M4 10h10.5v4H4Z" } },
        { QStringLiteral("qivo.battery.100"), { QIVO_BATTERY_OUTLINE, "M4 10h13v4H4Z" } },
        { QStringLiteral("qivo.battery.charging"),
            { QIVO_BATTERY_OUTLINE, "M11.8 8.8l-3.6 3.9h2.6l-0.8 2.6 3.6-3.9h-2.6Z" } },
        { QStringLiteral("qivo.backup"), { "M5.2 9A7.5 7.5 0 1 1 4.5 13 M4.5 4.5v4.5H9 M12 8v4.5l3 2", nullptr } },
        { QStringLiteral("qivo.apps"),
            { "M4 4h6.5v6.5H4Z M13.5 4H20v6.5h-6.5Z M4 13.5h6.5V20H4Z M13.5 13.5H20V20h-6.5Z", nullptr } },
        { QStringLiteral("qivo.wifi"),
            { "M2.5 9a14 14 0 0 1 19 0 M5.5 12.5a9.5 9.5 0 0 1 13 0 M8.5 16a5 5 0 0 1 7 0",
                "M12 17.7a1.4 1.4 0 1 0 0.01 0Z" } },
        { QStringLiteral("qivo.transfer"), { "M4 8h15 M15 4l4 4-4 4 M20 16H5 M9 12l-4 4 4 4", nullptr } },
        { QStringLiteral("qivo.toMac"), { "M5 5h14v10H5Z M2.5 18.5h19 M12 6.5v6 M9.5 10l2.5 2.5 2.5-2.5", nullptr } },
        { QStringLiteral("qivo.toIPhone"),
            { "M8 2.5h8a1.5 1.5 0 0 1 1.5 1.5v16a1.5 1.5 0 0 1-1.5 1.5H8A1.5 1.5 0 0 1 6.5 20V4A1.5 1.5 0 0 1 8 2.5Z "
              "M12 6v8 M9.5 11.5L12 14l2.5-2.5",
                nullptr } },
        { QStringLiteral("qivo.settings"), { "M4 7h9 M17 7h3 M4 17h3 M11 17h9 M15 5v4 M9 15v4", nullptr } },
        { QStringLiteral("qivo.screenshot"), { "M4 8V4h4 M16 4h4v4 M20 16v4h-4 M8 20H4v-4 M9 12h6 M12 9v6", nullptr } },
        { QStringLiteral("qivo.restart"), { "M19 12a7 7 0 1 1-2.05-4.95 M19 4v4h-4", nullptr } },
        { QStringLiteral("qivo.power"), { "M12 3v8 M7 6.5a7 7 0 1 0 10 0", nullptr } },
        { QStringLiteral("qivo.media"),
            { "M7.5 7.5h12.5v12h-12.5Z M4 16.5V4h12.5 M7.5 17l3.5-3.5 3 3 2-2 4 4", nullptr } },
        { QStringLiteral("qivo.lock"), { "M6 11h12v9H6Z M8.5 11V8a3.5 3.5 0 0 1 7 0v3", nullptr } },
        { QStringLiteral("qivo.hardware"),
            { "M7 7h10v10H7Z M10 4v3 M14 4v3 M10 17v3 M14 17v3 M4 10h3 M4 14h3 M17 10h3 M17 14h3", nullptr } },
        { QStringLiteral("qivo.gauge"), { "M4 16a8 8 0 1 1 16 0 M12 16l4-5", nullptr } },
        { QStringLiteral("qivo.clean"),
            { "M12 3v4 M12 17v4 M3 12h4 M17 12h4 M6 6l2.5 2.5 M15.5 15.5L18 18 M18 6l-2.5 2.5 M8.5 15.5L6 18",
                nullptr } },
        { QStringLiteral("qivo.audio"),
            { "M9 17.5V6l10-2v11.5 M9 17.5a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 1 5 0Z M19 15.5a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 "
              "1 5 0Z",
                nullptr } },
        { QStringLiteral("qivo.archive"), { "M3.5 4.5h17v4h-17Z M5 8.5v11h14v-11 M10 12h4", nullptr } },
        { QStringLiteral("qivo.about"), { "M12 3.5a8.5 8.5 0 1 0 0.01 0Z M12 11v5.5", "M12 7a1.1 1.1 0 1 0 0.01 0Z" } },
        { QStringLiteral("qivo.storage"), { "M4 5.5h16v5.5H4Z M4 13h16v5.5H4Z M7 8.25h1.5 M7 15.75h1.5", nullptr } },
        { QStringLiteral("qivo.refresh"),
            { "M19.5 12a7.5 7.5 0 0 1-13.5 4.5 M4.5 12A7.5 7.5 0 0 1 18 7.5 M18 3.5v4h-4 M6 20.5v-4h4", nullptr } },
        { QStringLiteral("qivo.play.fill"), { nullptr, "M7.5 4.5l12 7.5-12 7.5Z" } },
    };
    return table;
}

// Platform symbol names → the icon font's code points. The one table of
// system symbols; extend it here when a page asks for a new one.
const QHash<QString, char16_t> &systemSymbols()
{
    // A char16_t holds code points up to U+FFFF; a higher one would need a wider type here and a
    // surrogate pair in systemSymbolGlyph. The values lie in Unicode's private use area, so they
    // show the intended picture only in the icon font. If a name is listed twice, the later entry
    // replaces the earlier one without a warning.
    static const QHash<QString, char16_t> table = {
        { QStringLiteral("chevron.right"), 0xe5cc },
        { QStringLiteral("chevron.left"), 0xe5cb },
        { QStringLiteral("chevron.down"), 0xe5cf },
        { QStringLiteral("xmark"), 0xe5cd },
        { QStringLiteral("xmark.circle.fill"), 0xe5c9 },
        { QStringLiteral("magnifyingglass"), 0xe8b6 },
        { QStringLiteral("checkmark"), 0xe5ca },
        { QStringLiteral("checkmark.circle.fill"), 0xe86c },
        { QStringLiteral("minus"), 0xe15b },
        { QStringLiteral("circle"), 0xe836 },
        { QStringLiteral("circle.fill"), 0xef4a },
        { QStringLiteral("camera.fill"), 0xe412 },
        { QStringLiteral("bolt.fill"), 0xea0b },
        { QStringLiteral("flashlight.off.fill"), 0xf00a },
        { QStringLiteral("folder"), 0xe2c7 },
        { QStringLiteral("doc"), 0xe24d },
        { QStringLiteral("trash"), 0xe872 },
        { QStringLiteral("ellipsis"), 0xe5d3 },
        { QStringLiteral("plus"), 0xe145 },
        { QStringLiteral("arrow.clockwise"), 0xe5d5 },
        { QStringLiteral("info.circle"), 0xe88e },
        { QStringLiteral("exclamationmark.triangle.fill"), 0xe002 },
        { QStringLiteral("gearshape"), 0xe8b8 },
        { QStringLiteral("lock.fill"), 0xe897 },
    };
    return table;
}

} // namespace

OwnSymbol ownSymbol(const QString &name)
{
    // For an unknown name, value() returns a default OwnSymbol, whose null paths strokePath and
    // fillPath turn into empty text.
    return ownSymbols().value(name);
}

QString systemSymbolGlyph(const QString &name)
{
    const auto it = systemSymbols().constFind(name);
    // The lookup has to be checked before it is dereferenced. An unknown name gives empty text,
    // while chevron.right gives a string of one character, U+E5CC.
    if (it == systemSymbols().constEnd())
        return {};
    return QString(QChar(*it));
}

void SymbolSource::setName(const QString &name)
{
    // Only the name is stored. Both paths follow from it, so nothing else needs refreshing when it
    // changes.
    setIfChanged(this, m_name, name, &SymbolSource::nameChanged);
}

QString SymbolSource::strokePath() const
{
    const OwnSymbol symbol = ownSymbol(m_name);
    // Empty text means there is nothing to stroke, as for qivo.play.fill, which has a fill alone.
    // Path data is plain ASCII, so Latin-1 decoding is enough.
    return symbol.stroke ? QString::fromLatin1(symbol.stroke) : QString();
}

QString SymbolSource::fillPath() const
{
    // Stroke and fill are read apart because one symbol may need both: qivo.photo strokes its
    // frame and fills its dot, while qivo.folder gives empty text here.
    const OwnSymbol symbol = ownSymbol(m_name);
    return symbol.fill ? QString::fromLatin1(symbol.fill) : QString();
}

} // namespace Qivo::DesignSystem

#include "moc_Symbols.cpp"
