#pragma once

#include <QString>

namespace Qivo {

class AppState;

// The short plain text a user pastes into a message to support. Nothing of
// it is stored or sent anywhere by the application itself.
struct SupportReport
{
    QString appVersion;
    QString build;
    QString systemVersion; // the distribution and the kernel
    QString language;      // the localization the interface runs in
    bool connected = false;       // a phone is connected, not merely seen or pairing
    bool operationRunning = false; // the state was busy when the report was made

    static SupportReport current(const AppState &state);
    // Five lines joined by line feeds, none after the last.
    QString text() const;
};

// "<distribution>, Linux <kernel>" as the running system reports them.
QString systemDescription();

// Shows the report in a centred dialog; its primary button copies the text,
// as it was when the dialog opened, to the clipboard.
void showSupportReport(AppState &state);
// Replaces the clipboard's contents with the plain text alone.
void copyToClipboard(const QString &text);

} // namespace Qivo
