// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace Qivo {

class AppState;

// The short plain text a user pastes into a message to support. Nothing of
// it is stored or sent anywhere by the application itself.
struct SupportReport
{
    QString appVersion;
    QString build;
    QString systemVersion; // the distribution and the kernel
    QString language; // the localization the interface runs in
    bool connected = false; // a phone is connected, not merely seen or pairing
    QString phoneService; // how usbmuxd answered the newest listing, e.g. "running (/var/run/usbmuxd)"
    bool operationRunning = false; // the state was busy when the report was made
    QString logDestination; // see logDestination() below
    QStringList debugCategories; // the qivo.* categories whose debug lines are on
    QString networkPhones; // how phones on Wi-Fi are found (the mDNS responder, or why not); empty: no line

    static SupportReport current(const AppState &state);
    // Eight lines joined by line feeds, none after the last, then the line of
    // the phones on Wi-Fi when there is one; the seventh and eighth say where
    // the log goes and how to turn its debug lines on.
    QString text() const;
};

// "<distribution>, Linux <kernel>" as the running system reports them.
QString systemDescription();

// Where the log goes. Debian's Qt is built without journald and syslog, so
// every message goes to standard error: this names what standard error is
// connected to.
QString logDestination();
// The same from standard error's /proc/self/fd/2 link and whether it is a
// terminal.
QString describeLogDestination(const QString &linkTarget, bool terminal);
// The application's logging categories whose debug lines the current rules
// (QT_LOGGING_RULES, the rule files) turn on, in name order.
QStringList debugCategories();

// Shows the report in a centred dialog; its primary button copies the text,
// as it was when the dialog opened, to the clipboard.
void showSupportReport(AppState &state);
// Replaces the clipboard's contents with the plain text alone.
void copyToClipboard(const QString &text);

} // namespace Qivo
