// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Memory the calling thread takes back from what it freed last, filled with
// a pattern, so a pointer into state that is gone points nowhere instead of
// at the old bytes, and a write through it crashes where it happens.
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace QivoTest {

struct Scribbled
{
    std::vector<std::unique_ptr<char[]>> blocks;
    void take()
    {
        for (std::size_t size = 16; size <= 1024; size += 8) {
            for (int i = 0; i < 4; ++i) {
                blocks.emplace_back(new char[size]);
                std::memset(blocks.back().get(), 0xff, size);
            }
        }
    }
};

} // namespace QivoTest
