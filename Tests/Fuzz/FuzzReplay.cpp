// SPDX-License-Identifier: GPL-3.0-or-later
// Runs every file of the given folders through one fuzz target, in name
// order: `qivo-fuzz-replay NAME FOLDER...`. A crash or a sanitizer report is
// the failure; nothing is fuzzed.
#include "FuzzTarget.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s NAME FOLDER...\n", argv[0]);
        return 2;
    }
    const QivoTest::FuzzFunction target = QivoTest::fuzzTarget(argv[1]);
    if (!target) {
        std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
        return 2;
    }
    int count = 0;
    for (int i = 2; i < argc; ++i) {
        const QDir folder(QFile::decodeName(argv[i]));
        const QStringList names = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
        if (names.isEmpty()) {
            std::fprintf(stderr, "no inputs in %s\n", argv[i]);
            return 1;
        }
        for (const QString &name : names) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            // An allocation of the input's size, as libFuzzer hands them: a
            // QByteArray keeps a zero and often more room after its bytes, where
            // AddressSanitizer would not see a read past the end.
            const auto input = std::make_unique<uint8_t[]>(size_t(bytes.size()));
            std::memcpy(input.get(), bytes.constData(), size_t(bytes.size()));
            target(input.get(), size_t(bytes.size()));
            ++count;
        }
    }
    std::printf("%s: %d inputs replayed\n", argv[1], count);
    return 0;
}
