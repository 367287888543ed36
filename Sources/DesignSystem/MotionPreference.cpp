// SPDX-License-Identifier: GPL-3.0-or-later
#include "DesignSystem/MotionPreference.h"

#include <QProcess>
#include <QStandardPaths>

namespace Qivo::DesignSystem {

// Asks the desktop for its animation setting by running gsettings and turns the text into a yes or
// no. The reader returns the raw output, and the parser inverts it, because the setting says
// animations are on while the answer says motion is reduced. desktopAsksForReducedMotion joins the
// two and ends in false whenever either step has no answer.
std::optional<bool> parseEnableAnimations(const QString &output)
{
    const QString value = output.trimmed();
    if (value == QLatin1String("false"))
        return true;
    if (value == QLatin1String("true"))
        return false;
    return std::nullopt;
}

SettingReader gsettingsReader()
{
    return []() -> std::optional<QString> {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
        if (program.isEmpty())
            return std::nullopt;
        QProcess process;
        process.start(program,
            { QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                QStringLiteral("enable-animations") });
        // A timeout after two seconds, a failed start, a crash and a non-zero exit all count as no
        // answer.
        if (!process.waitForFinished(2000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            process.kill();
            // Gives the killed child up to half a second to end before the QProcess is destroyed.
            process.waitForFinished(500);
            return std::nullopt;
        }
        return QString::fromUtf8(process.readAllStandardOutput());
    };
}

bool desktopAsksForReducedMotion(const SettingReader &read)
{
    // Calling an empty std::function would throw, so a missing reader counts as no answer.
    const std::optional<QString> output = read ? read() : std::nullopt;
    if (!output)
        return false;
    return parseEnableAnimations(*output).value_or(false);
}

} // namespace Qivo::DesignSystem
