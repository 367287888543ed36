// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Random damage for the fuzz loops over decoders: byte changes, bit flips,
// truncations and insertions from a seeded generator, so a failure repeats.
#include <QByteArray>
#include <QRandomGenerator>

namespace QivoTest {

// The bytes with 1 to maxEdits random edits.
inline QByteArray mutated(QRandomGenerator &random, QByteArray bytes, int maxEdits)
{
    const int edits = 1 + int(random.bounded(maxEdits));
    for (int e = 0; e < edits && !bytes.isEmpty(); ++e) {
        const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
        switch (random.bounded(4)) {
        case 0:
            bytes[at] = char(random.bounded(256));
            break;
        case 1:
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
            break;
        case 2:
            bytes.truncate(at);
            break;
        default:
            bytes.insert(at, char(random.bounded(256)));
            break;
        }
    }
    return bytes;
}

} // namespace QivoTest
