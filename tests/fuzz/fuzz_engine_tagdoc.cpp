// Tag document reader and loader: any bytes give a document or a reason,
// cells stay within bounds, and whatever loads saves and reloads unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/tag_database.h"
#include "engine/tag_document.h"

namespace {

// One database serves all inputs, so each run clears it first.
TagDatabase& Database()
{
    static TagDatabase db{BinaryTextMap{}};
    // The comma expression lets a static initializer install the hooks exactly once.
    static bool wired = (db.SetHooks({[](char**, int32_t*, int) { return 0; }, {}, {}}), true);
    (void)wired;
    return db;
}

// True when every record could be written and read back; an empty database also passes.
bool Writable(const TagDatabase& db)
{
    bool ok = true;
    db.ForEachTag([&](const TagRecord& r) { ok = ok && !UnwritableReason(r); });
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TagDocumentReader reader;
    // Rejected input must come with a reason.
    if (!reader.Parse(std::string(reinterpret_cast<const char*>(data), size))) {
        if (reader.Error().empty())
            std::abort();
        return 0;
    }
    for (size_t row = 0; row < reader.Rows(); ++row)
        for (size_t column = 0; column < reader.Columns(); ++column)
            if (auto cell = reader.Cell(column, row); cell && cell->size() > kMaxCellLength)
                std::abort();

    TagDatabase& db = Database();
    db.ClearTags();
    AddTagDocumentRows(db, reader);
    // Some loaded texts cannot be written, and the round trip is not defined for them.
    if (!Writable(db))
        return 0;
    const std::string saved = FormatTagDocument(db);
    TagDocumentReader again;
    // An empty database saves as a header alone, which the reader rejects; with tags present, a
    // rejection is a failure.
    if (!again.Parse(saved))
        return db.TagCount() == 0 ? 0 : (std::abort(), 0);
    db.ClearTags();
    AddTagDocumentRows(db, again);
    // Comparing the formatted texts covers names, types, instances and order at once.
    if (FormatTagDocument(db) != saved)
        std::abort();
    return 0;
}
