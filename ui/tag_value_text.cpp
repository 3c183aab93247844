/*
 * Turns a tag record's state into list text, asking for the value's text only in the good state.
 */
#include "ui/tag_value_text.h"

#include "engine/tag_record.h"
#include "stavik.h"

namespace ui {

std::string TagValueText(const TagRecord& record) {
    switch (record.State) {
    case kTagStateWaiting: return "* waiting *";
    case kTagStateGood: {
        char* text = stavik_string_get(&record.Value);
        // A null text becomes an empty one; the copy must precede the destroy.
        std::string shown = text ? text : "";
        stavik_string_destroy(text);
        return shown;
    }
    case kTagStateNoResponse: return "* nr *";
    default: return "* error *";
    }
}

} // namespace ui
