/*
 * Builds a plain-text table from the tag database and can first tick the gateway until the tags
 * have settled. The table takes two passes over the collected rows, one to find the column widths
 * and one to write the lines, because a width is known only after the last tag.
 */
#include "tag_listing.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/gateway/gateway.h"
#include "engine/tag_database.h"
#include "headless_run.h"

namespace {

constexpr auto kFirstValuesLimit = std::chrono::seconds(5);
constexpr size_t kColumns = 5;
using Row = std::array<std::string, kColumns>;

std::string StateText(int32_t state) {
    switch (state) {
    case kTagStateWaiting: return "waiting";
    case kTagStateGood: return "good";
    case kTagStateError: return "error";
    default: return "write status " + std::to_string(state);
    }
}

std::string ValueText(const TagRecord& record) {
    // A waiting tag that already holds a value still shows that value.
    if (record.State == kTagStateWaiting && record.Value.tag == STAVIK_TYPE_EMPTY)
        return "-";
    if (IsBinaryType(record.ObjectType))
        return record.ValueAsEnumerated() ? "active" : "inactive";
    char text[32];
    // %g keeps six significant digits: 21.50 prints as 21.5 and 1234567 as 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", static_cast<double>(record.ValueAsReal()));
    return text;
}

} // namespace

std::string TagListingText(const TagDatabase& db) {
    // The headings are the first row, so they count towards the widths and are padded like the
    // data.
    std::vector<Row> rows{{"Tag", "Object", "Name", "State", "Value"}};
    db.ForEachTag([&rows](const TagRecord& record) {
        rows.push_back({record.TagName, std::string(ObjectTypeName(record.ObjectType)) + " " +
                                            std::to_string(record.Instance),
                        record.ObjectName, StateText(record.State), ValueText(record)});
    });
    std::array<size_t, kColumns> width{};
    for (const Row& row : rows)
        for (size_t c = 0; c < kColumns; ++c)
            width[c] = std::max(width[c], row[c].size());
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < kColumns; ++c) {
            line += row[c];
            // In a column 5 wide, "Tag" gets 5 - 3 + 2 = 4 blanks. The last column gets none,
            // which keeps line ends free of trailing blanks.
            if (c + 1 < kColumns)
                line.append(width[c] - row[c].size() + 2, ' ');
        }
        text += line + "\n";
    }
    return text;
}

void WaitForFirstValues(Gateway& gateway) {
    TickUntilOrTimeout(
        gateway,
        [&gateway] {
            // A tag in error counts as settled, and so does an empty database, where nothing sets
            // the flag.
            bool waiting = false;
            const TagDatabase& db = gateway.Database();
            db.ForEachTag([&waiting](const TagRecord& r) { waiting = waiting || r.State == kTagStateWaiting; });
            return !waiting;
        },
        kFirstValuesLimit);
}
