// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Profile.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

namespace VirtualPhone {

class Channel;
class Phone;

// What the phone does with a setIconState request.
enum class IconStateWrites {
    apply, // shows the new state; apps the host left out are put at the end of the last page
    ignore, // keeps the old state, as newer system versions were seen to do
    alter, // drops empty folders, loses the apps left out and shuffles the first page
};

// The springboard's icon state as the phone shows it now: the profile's at
// first, then whatever a write left. Thread-safe.
class SpringboardState
{
public:
    explicit SpringboardState(const Profile &profile);

    QVariantList iconState() const;
    // What the phone shows, as a test sets it.
    void setIconState(const QVariantList &state);
    IconStateWrites writeMode() const;
    void setWriteMode(IconStateWrites mode);
    // Takes an app off the home screen (wherever it stands), as an uninstall does.
    void removeApp(const QString &bundleId);
    // A setIconState request, handled as the write mode says.
    void receive(const QVariantList &state);
    int writes() const;

private:
    mutable std::mutex m_mutex;
    QVariantList m_state;
    IconStateWrites m_mode = IconStateWrites::apply;
    int m_writes = 0;
};

void serveSpringboard(Phone &phone, Channel &channel);

// A fuller home screen than the default one: a dock of 4; a first page
// with a widget, 8 apps, a folder of 3 whose one app has no icon, and a web
// clip; a second page with a folder of 12 and an app shown under another
// identifier; a third page with a widget stack. Every app is installed
// (system apps as "System") and has a picture of its own colour, but
// `homeScreenIconless`, whose icon request is answered without data (the
// profile withholds it: `Profile::iconsWithheld`).
Profile homeScreenProfile(const QString &udid = {});
inline constexpr char homeScreenIconless[] = "com.example.compass";

} // namespace VirtualPhone
