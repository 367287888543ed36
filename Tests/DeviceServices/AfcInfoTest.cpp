// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceServices/AfcInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A reply as the library hands it back: texts ended by NULL.
std::vector<char *> reply(std::initializer_list<const char *> texts)
{
    // The entries point straight at the string literals, so a list must be neither written through
    // nor freed. The cast only fits them to the char pointers the tested functions take.
    std::vector<char *> list;
    for (const char *text : texts)
        list.push_back(const_cast<char *>(text));
    // Even reply({}) holds this one NULL, so its data() points at a list that ends at once rather
    // than at nothing.
    list.push_back(nullptr);
    return list;
}

} // namespace

// A reply is whole only with every field a phone always sends, each number
// in digits: anything the connection cut short fails one of these.
TEST(AfcInfo, AReplyIsWholeOnlyWithEveryFieldAPhoneSends)
{
    struct Case
    {
        const char *name;
        std::vector<char *> info;
        bool whole;
    };
    // The failing cases mostly spoil one thing in an otherwise good reply. A lone "LinkTarget"
    // makes 11 texts, so the last key has no partner, and "S_IFR" is refused because only a full
    // type name counts. The modification time may be absent, but once there it must be digits.
    const Case cases[] = {
        { "a file",
            reply({ "st_size", "5000", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG", "st_mtime",
                "1700000000000000000", "st_birthtime", "1700000000000000000" }),
            true },
        { "a folder, no modification time",
            reply({ "st_size", "64", "st_blocks", "0", "st_nlink", "2", "st_ifmt", "S_IFDIR", "st_birthtime", "1" }),
            true },
        { "a link with its target",
            reply({ "st_size", "9", "st_blocks", "0", "st_nlink", "1", "st_ifmt", "S_IFLNK", "st_mtime", "1",
                "st_birthtime", "1", "LinkTarget", "/var/x" }),
            true },
        // Still a link: the target is no field every entry has.
        { "a link without its target",
            reply({ "st_size", "9", "st_blocks", "0", "st_nlink", "1", "st_ifmt", "S_IFLNK", "st_birthtime", "1" }),
            true },
        { "a link whose target lost its value",
            reply({ "st_size", "9", "st_blocks", "0", "st_nlink", "1", "st_ifmt", "S_IFLNK", "st_birthtime", "1",
                "LinkTarget" }),
            false },
        { "a key without its value",
            reply({ "st_size", "5000", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG", "st_birthtime" }),
            false },
        { "a number cut inside",
            reply({ "st_size", "50x", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG", "st_birthtime", "1" }),
            false },
        { "an empty number",
            reply({ "st_size", "", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG", "st_birthtime", "1" }),
            false },
        { "a type cut inside",
            reply({ "st_size", "5", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFR", "st_birthtime", "1" }),
            false },
        { "the fields after the type lost",
            reply({ "st_size", "5000", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG" }), false },
        { "a modification time that is not a number",
            reply({ "st_size", "5", "st_blocks", "16", "st_nlink", "1", "st_ifmt", "S_IFREG", "st_birthtime", "1",
                "st_mtime", "17000-" }),
            false },
        { "nothing", reply({}), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(afc_info_is_whole(c.info.data()), c.whole ? 1 : 0);
    }
    // No list at all is a different input from the empty list above, and must be refused without
    // being read.
    EXPECT_EQ(afc_info_is_whole(nullptr), 0);
}

// Unlike the check for a whole reply, reading the size needs no other field: a list holding only
// the size is enough, and its place among the pairs does not matter.
TEST(AfcInfo, TheSizeIsReadOnlyWhenItIsANumber)
{
    struct Case
    {
        const char *name;
        std::vector<char *> info;
        int64_t size;
    };
    // The largest value is 2^63 - 1, the most an int64_t holds. One more must give -1 instead of
    // wrapping or stopping at the limit, and "12a" must not be read as 12.
    const Case cases[] = {
        { "a size", reply({ "st_ifmt", "S_IFREG", "st_size", "5000" }), 5000 },
        { "the largest", reply({ "st_size", "9223372036854775807" }), INT64_MAX },
        { "too large", reply({ "st_size", "9223372036854775808" }), -1 },
        { "negative", reply({ "st_size", "-1" }), -1 },
        { "not a number", reply({ "st_size", "12a" }), -1 },
        { "none", reply({ "st_ifmt", "S_IFREG" }), -1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A result of -1 stands for every refusal, whether the size is missing, malformed or out
        // of range, so a caller cannot tell these apart.
        EXPECT_EQ(afc_info_size(c.info.data()), c.size);
    }
}
