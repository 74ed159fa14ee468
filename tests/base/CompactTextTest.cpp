#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/CompactText.h"
#include "base/LazyVector.h"

using namespace sorvena;

namespace {

using namespace std::string_view_literals;

// Texts at the edges of the inline room of both sizes (7 and 15 bytes),
// with NUL and high bytes, through every way a text is made or changed.
template <typename Text>
void checkRoundTrips()
{
    const std::string_view cases[] = {
        ""sv,       "a"sv,           "1234567"sv,          "12345678"sv,  "\0"sv,
        "ab\0cd"sv, "\xff\xfe\0\x80"sv, "123456789012345"sv,  "1234567890123456"sv,
        "a longer text that lies in a heap block, \0 included"sv,
    };
    for (const std::string_view c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c)));
        const Text made(c);
        EXPECT_EQ(made.size(), c.size());
        EXPECT_EQ(std::string_view(made), c);
        EXPECT_EQ(std::string(made), std::string(c));
        EXPECT_EQ(made.empty(), c.empty());

        Text copied(made);
        EXPECT_EQ(copied, c);
        Text moved(std::move(copied));
        EXPECT_EQ(moved, c);
        EXPECT_TRUE(copied.empty());  // a moved-from text is empty
        Text assigned = "x";
        assigned = moved;
        EXPECT_EQ(assigned, c);
        assigned = assigned;  // self-assignment keeps the text
        EXPECT_EQ(assigned, c);

        // Appends across the inline limit, one byte at a time and at once.
        Text grown;
        for (const char b : c) grown += b;
        EXPECT_EQ(grown, c);
        Text joined(c);
        joined += c;
        EXPECT_EQ(joined, std::string(c) + std::string(c));

        // A part of its own bytes assigned back.
        Text self(c);
        self = std::string_view(self).substr(c.size() / 2);
        EXPECT_EQ(self, c.substr(c.size() / 2));

        Text cut(c);
        cut.resize(c.size() / 2);
        EXPECT_EQ(cut, c.substr(0, c.size() / 2));
        cut.resize(c.size() / 2 + 2, '!');
        EXPECT_EQ(cut, std::string(c.substr(0, c.size() / 2)) + "!!");
        cut.clear();
        EXPECT_TRUE(cut.empty());
    }
}

TEST(CompactText, KeepsEveryByteAcrossTheInlineLimit)
{
    checkRoundTrips<TCompactText8>();
    checkRoundTrips<TCompactText16>();
    EXPECT_EQ(sizeof(TCompactText8), 8u);
    EXPECT_EQ(sizeof(TCompactText16), 16u);
}

TEST(CompactText, OrdersAsItsBytes)
{
    const TCompactText8 a("abc\0"sv);
    EXPECT_LT(a, "abc\0\x01"sv);
    EXPECT_GT(a, "abc"sv);
    EXPECT_EQ(TCompactText16(a), a);
    EXPECT_EQ(a + "d", std::string("abc\0d", 5));
}

TEST(LazyVector, EmptyUntilTheFirstElement)
{
    TLazyVector<std::string> list;
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.capacity(), 0u);
    EXPECT_EQ(list, std::vector<std::string>{});
    list.push_back("a");
    list.emplace_back("b");
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    TLazyVector<std::string> copy = list;
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(copy.size(), 2u);
    copy = std::vector<std::string>{};
    EXPECT_EQ(copy.capacity(), 0u);
}

}  // namespace
