/*
 * Keeps the same texts as keys of two maps, one ordered by OpcItemNameLess and one by std::string
 * itself, and walks both side by side, so that a different order shows up as a wrong text or
 * index.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "opc/opc_item_name.h"

TEST(OpcItemName, KeepsAnyTextAndOrdersLikeStrings)
{
    const std::string withNul("a\0b", 3);
    const std::string texts[] = {"Plant.Boiler1.Temperature", "", withNul, "a", "ns=2;s=A\\B", std::string(300, 'x')};
    std::map<OpcItemName, int, OpcItemNameLess> names;
    std::map<std::string, int> strings;
    for (int i = 0; i < static_cast<int>(std::size(texts)); ++i) {
        names.emplace(OpcItemName(texts[i]), i);
        strings.emplace(texts[i], i);
    }
    // Equal sizes keep s from running past the end of strings in the loop.
    ASSERT_EQ(names.size(), strings.size());
    auto s = strings.begin();
    for (const auto& [name, index] : names) {
        EXPECT_EQ(name.view(), s->first);
        EXPECT_EQ(index, s->second);
        ++s;
    }
    EXPECT_NE(names.find(std::string_view(withNul)), names.end());
    EXPECT_EQ(names.find(std::string_view("a\0c", 3)), names.end()) << "compares past a NUL";
    EXPECT_EQ(names.find(std::string_view("Plant.Boiler1.Temp")), names.end()) << "no prefix match";
}
