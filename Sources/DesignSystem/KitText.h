#pragma once

#include <QString>

namespace DesignSystem {

// The kit's own fixed texts ("common.close", "common.back", "common.clear",
// "common.passwordAgain", "common.passwordMismatch"). Every lookup of the kit
// goes through here, so switching to the shell's string tables is one edit.
// An unknown key comes back as the key itself.
QString kitText(const QString &key);

} // namespace DesignSystem
