// An item identifier held in one allocation: the length, then the text.
// Eight bytes in a map node where a std::string takes 32, and no second
// allocation for long identifiers.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class OpcItemName {
public:
    explicit OpcItemName(std::string_view text);
    OpcItemName(OpcItemName&&) noexcept = default;
    OpcItemName& operator=(OpcItemName&&) noexcept = default;

    std::string_view view() const; // not on a moved-from name

private:
    std::unique_ptr<char[]> data_; // uint32_t length, then the characters
};

// Orders item names by their text; finds them by any string_view.
struct OpcItemNameLess {
    using is_transparent = void;
    static std::string_view text(const OpcItemName& n) { return n.view(); }
    static std::string_view text(std::string_view s) { return s; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const
    {
        return text(a) < text(b);
    }
};
