// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QUrl>
#include <QVariant>

#include <optional>

namespace Qivo {

// The file URL that a dropped item stands for, from the value a drag source
// delivered for the file-URL type: a QUrl is taken as it is; bytes are read
// as strict UTF-8 URL text (no URL when they are not UTF-8 or do not parse);
// a string is parsed as a URL when it parses, else taken as a local path.
// Anything else, and an invalid or empty value, gives none. No side effects;
// any thread.
//
// A string that parses as a URL stays that URL even when it is a plain
// path ("/tmp/a.jpg" is a relative URL, not a file URL): callers that need
// a local file check isLocalFile() themselves.
std::optional<QUrl> fileURLFromProviderItem(const QVariant &item);

} // namespace Qivo
