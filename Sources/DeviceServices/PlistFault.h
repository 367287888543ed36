// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace Qivo {

// Why a property list was refused before libplist parsed it (PlistCheck.h):
// the cause a layer's error keeps up to the page. The conversions and the
// log words are in PropertyListBridge.h.
enum class PlistFault {
    None, // not refused by the check (it may still be no property list)
    Malformed, // offsets, references or tags outside the list
    TooDeep, // nested deeper than the bound, or a reference cycle
    TooLarge, // more bytes or objects than the bound
    NotUtf8, // a text that is not UTF-8
    HoldsNul, // a key or text holding U+0000
};

} // namespace Qivo
