// The text of a tag's value as the tag list shows it.
#pragma once

#include <string>

struct TagRecord;

namespace ui {

inline constexpr int kTagStateNoResponse = 31;

// "* waiting *", the value's text, "* nr *" or "* error *".
std::string TagValueText(const TagRecord& record);

} // namespace ui
