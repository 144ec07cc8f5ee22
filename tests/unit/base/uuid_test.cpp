/*
 * Several spellings of one UUID must reduce to the same lower-case, hyphenated text, near misses
 * must be refused, and a freshly drawn identifier must already be in that form.
 */
#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace vantorel {
namespace {

TEST(Uuid, ReadsTheFourWrittenFormsIntoOneCanonicalText) {
    const std::string canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                             "{67e55044-10B1-426f-9247-bb680e5fe0c8}",
                             "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        EXPECT_EQ(canonical_uuid(text), canonical) << text;
    }
    // The third text lacks its first hyphen but ends in an extra x, so it still has 36 characters
    // and a length check alone would let it through.
    for (const char* text : {"", "67e55044-10b1-426f-9247-bb680e5fe0c", "67e5504410b1-426f-9247-bb680e5fe0c8x",
                             "{67e5504410b1426f9247bb680e5fe0c8}", "URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
                             "67e55044-10b1-426f-9247_bb680e5fe0c8", "g7e55044-10b1-426f-9247-bb680e5fe0c8",
                             " 67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        EXPECT_FALSE(canonical_uuid(text)) << text;
    }
}

TEST(Uuid, DrawsVersionFourIdentifiers) {
    const std::string first = new_uuid_v4();
    EXPECT_EQ(first.size(), 36u);
    // Index 14 follows 8+1+4+1 characters and holds the version digit; index 19 holds the variant
    // digit.
    EXPECT_EQ(first[14], '4');
    EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
    EXPECT_EQ(canonical_uuid(first), first);
    EXPECT_NE(new_uuid_v4(), first);
}

}  // namespace
}  // namespace vantorel
