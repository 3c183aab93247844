/*
 * Loads a comma-separated tag document into a tag database and writes the database back in the
 * same form. ReadFile hands the whole text to Parse, which keeps it in one buffer and records each
 * data cell as an offset and length; Cell later cuts views out of that buffer. AddTagDocumentRows
 * checks the rows one by one and logs and counts the ones it refuses. LoadTagDocument stores that
 * count in the database, and a later save uses it to choose between replacing the document and
 * writing a second file beside it.
 */
#include "engine/tag_document.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "decimal.h"
#include "engine/gateway_queues.h"
#include "engine/tag_database.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/registry.h"

namespace {

// Cells of at most 1023 characters keep a document far below this.
constexpr size_t kMaxDocumentSize = 256u << 20;

// The columns follow the cell numbers 0 to 3 that AddTagDocumentRows reads. Only the writer uses
// this text; Parse looks at the number of header cells, not at their names.
constexpr std::string_view kHeaderLine = "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME";

// There is no quoting, so cells are commas plus one: "A,0,1," has four cells, the last one empty,
// and a blank line has one.
size_t CountCells(std::string_view line)
{
    return 1 + static_cast<size_t>(std::count(line.begin(), line.end(), ','));
}

// Next line of text from pos (without its LF and one CR before it); false
// at the end.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line)
{
    // A LF at the very end starts no further line: "a\n" yields "a" and leaves pos at 2, the size
    // of the text.
    if (pos >= text.size())
        return false;
    size_t end = text.find('\n', pos);
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
        end = text.size();
    line = text.substr(pos, end - pos);
    // Only one CR goes. A cell that itself ends in CR survives a save and reload, because
    // FormatTagDocument adds its own CR LF after it.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    pos = next;
    return true;
}

// Why a record cannot be written as one line that reads back the same.
const char* UnwritableCell(std::string_view cell, bool allowEmpty)
{
    if (cell.empty() && !allowEmpty)
        return "empty tag name";
    if (cell.size() > kMaxCellLength)
        return "longer than 1023 characters";
    // The length 3 is given because the literal holds a NUL; without it the view would stop before
    // that character and NUL would not be searched for.
    if (cell.find_first_of(std::string_view(",\n\0", 3)) != std::string_view::npos)
        return "contains a comma, a line break or a NUL character";
    return nullptr;
}

} // namespace

// The tag name must not be empty because AddTagDocumentRows passes over rows without one, so such
// a tag would be lost on reload. An empty object name is allowed and reads back empty.
const char* UnwritableReason(const TagRecord& record)
{
    const char* why = UnwritableCell(record.TagName, false);
    return why ? why : UnwritableCell(record.ObjectName, true);
}

// A result of 0 can mean the number 0 or a text that ScanDecimal refused; callers that must tell
// them apart need ScanDecimal itself.
int32_t ParseDecimal(std::string_view text)
{
    int32_t value = 0;
    return ScanDecimal(text, value) ? value : 0;
}

void TagDocumentReader::Reset(std::string error)
{
    error_ = std::move(error);
    headers_.clear();
    cells_.clear();
    rowStart_.clear();
    rowProblems_.clear();
}

// Drops whatever Parse had collected so far, so a failed reader holds the error and no partial
// rows. The false result lets callers return it directly.
bool TagDocumentReader::Fail(std::string error)
{
    Reset(std::move(error));
    return false;
}

bool TagDocumentReader::ReadFile(const std::string& path)
{
    notFound_ = false;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is looked at before the error text is built, since later calls may change it.
        // LoadTagDocument logs a missing file at a lower level than other failures.
        notFound_ = errno == ENOENT;
        return Fail("ERROR 0007: File not found!\nDetails: " + path);
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, so the sign is tested before the cast, and the limit is tested
    // before memory of that size is requested.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxDocumentSize)
        return Fail("ERROR 0012: The file cannot be read or is larger than 256 MB!\nDetails: " + path);
    std::string text(static_cast<size_t>(size), '\0');
    in.read(text.data(), size);
    if (in.gcount() != size)
        return Fail("ERROR 0012: The file cannot be read or is larger than 256 MB!\nDetails: " + path);
    return Parse(std::move(text));
}

bool TagDocumentReader::Parse(std::string text)
{
    Reset(std::string());
    if (text.size() > kMaxDocumentSize)
        return Fail("ERROR 0012: The file cannot be read or is larger than 256 MB!");
    // The text moves into the member before any view is taken, so the offsets computed below refer
    // to the buffer that Cell reads from.
    text_ = std::move(text);
    const std::string_view all(text_);

    size_t pos = 0;
    std::string_view header, first;
    if (!NextLine(all, pos, header))
        return Fail("ERROR 0009: The file is empty!");
    if (header.find('\0') != std::string_view::npos)
        return Fail("ERROR 0010: Line 1 contains a NUL character!");
    size_t afterHeader = pos;
    // Only the first data line must match the header's cell count, and a header with no line after
    // it fails here too. Later lines may be shorter; RowRefusal deals with those.
    if (!NextLine(all, pos, first) || CountCells(first) != CountCells(header))
        return Fail("ERROR 0008: The Number of Headers is different than the Number of Data Columns!");
    const size_t columns = CountCells(header);

    // Cuts line into at most `columns` cells; the last runs to the line end.
    auto cut = [&](std::string_view line, auto&& add) {
        size_t start = 0;
        // With four columns at most three commas cut, so a later line "A,0,1,x,y" ends in the cell
        // "x,y". A line with fewer commas gives fewer cells: "A,0" gives two.
        for (size_t c = 0; c + 1 < columns; ++c) {
            size_t comma = line.find(',', start);
            if (comma == std::string_view::npos)
                break;
            add(line.substr(start, comma - start));
            start = comma + 1;
        }
        add(line.substr(start));
    };

    bool tooLong = false;
    cut(header, [&](std::string_view cell) {
        tooLong |= cell.size() > kMaxCellLength;
        headers_.push_back(cell);
    });
    if (tooLong)
        return Fail("ERROR 0011: Line 1 has a cell longer than 1023 characters!");
    // Goes back to the first data line, which the column check above has already consumed.
    pos = afterHeader;
    std::string_view line;
    while (NextLine(all, pos, line)) {
        const size_t row = rowStart_.size();
        // Holds the index of the row's first cell in cells_. Rows of 4 and 2 cells give 0, 4 and,
        // from the closing entry after the loop, 6, so each row's cells end where the next entry
        // begins.
        rowStart_.push_back(cells_.size());
        tooLong = false;
        cut(line, [&](std::string_view cell) {
            tooLong |= cell.size() > kMaxCellLength;
            // 32 bits are enough for the offset because the text is limited to 2^28 bytes.
            cells_.push_back(Span{static_cast<uint32_t>(cell.data() - all.data()), static_cast<uint32_t>(cell.size())});
        });
        // A row gets at most one problem, and problems are added in ascending row order;
        // AddTagDocumentRows relies on both.
        if (line.find('\0') != std::string_view::npos)
            rowProblems_.push_back({row, "contains a NUL character"});
        else if (tooLong)
            rowProblems_.push_back({row, "has a cell longer than 1023 characters"});
    }
    rowStart_.push_back(cells_.size());
    return true;
}

// No value means the row or cell does not exist, while an empty view means the cell is there but
// empty. A returned view points into text_ and must not be used after the next Parse.
std::optional<std::string_view> TagDocumentReader::Cell(size_t column, size_t row) const
{
    if (row >= Rows())
        return std::nullopt;
    size_t begin = rowStart_[row], end = rowStart_[row + 1];
    if (column >= end - begin || column >= Columns())
        return std::nullopt;
    const Span& span = cells_[begin + column];
    return std::string_view(text_).substr(span.offset, span.length);
}

namespace {

// A number cell: blanks around an optional sign and digits, nothing else.
bool ReadNumberCell(std::optional<std::string_view> cell, int32_t& value)
{
    // The shape is tested on a trimmed copy, then ScanDecimal converts the original cell. Ten
    // digits are the length of the largest int32_t, 2147483647; a longer run is refused even if it
    // is only leading zeros.
    if (!cell)
        return false;
    std::string_view text = *cell;
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
        text.remove_prefix(1);
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), digit))
        return false;
    return ScanDecimal(*cell, value);
}

// Why the row cannot become a tag, before AddTag is asked; null when it can.
const char* RowRefusal(const TagDatabase& db, const TagDocumentReader& reader, size_t row, TagRecord& record)
{
    // Tested first so that a short line is reported as short and not as a bad number. The fourth
    // cell is not required.
    if (!reader.Cell(1, row) || !reader.Cell(2, row))
        return "the line has fewer cells than the header";
    if (!ReadNumberCell(reader.Cell(1, row), record.ObjectType))
        return "the object type is not a number";
    if (!ReadNumberCell(reader.Cell(2, row), record.Instance))
        return "the instance is not a number";
    if (!IsTagObjectType(record.ObjectType))
        return "the object type must be between 0 and 5";
    if (record.Instance < 0 || record.Instance >= kMaxObjectInstance)
        return "the instance must be between 0 and 4194302";
    // Needs record.TagName, which the caller sets beforehand. Of two rows with the same name or
    // the same object, the first one added wins.
    if (db.FindTag(record.TagName))
        return "the OPC tag is mapped by an earlier line";
    if (db.InstanceInUse(record.ObjectType, record.Instance))
        return "the BACnet object is mapped by an earlier line";
    return nullptr;
}

} // namespace

size_t AddTagDocumentRows(TagDatabase& db, const TagDocumentReader& reader, const std::string& path)
{
    size_t skipped = 0;
    auto skip = [&](size_t row, const char* reason) {
        ++skipped;
        LogMessage(LogError, "Tag document %s line %zu skipped: %s", path.c_str(), TagDocumentReader::LineOfRow(row),
                   reason);
    };
    auto problem = reader.RowProblems().begin();
    const auto problemsEnd = reader.RowProblems().end();
    for (size_t row = 0; row < reader.Rows(); ++row) {
        // The problem list is walked in step with the rows, so one iterator is enough. It moves on
        // only when its row is reached; an unsorted list would leave later problems unnoticed.
        if (problem != problemsEnd && problem->Row == row) {
            skip(row, (problem++)->Reason);
            continue;
        }
        auto name = reader.Cell(0, row);
        // Blank lines and rows without a tag name are passed over without a log entry or a count,
        // so they alone do not send a later save to the second file.
        if (!name || name->empty())
            continue;
        TagRecord record;
        record.TagName = *name;
        if (const char* why = RowRefusal(db, reader, row, record)) {
            skip(row, why);
            continue;
        }
        auto objectName = reader.Cell(3, row);
        // A missing fourth cell takes the tag name as object name; a present but empty one stays
        // empty.
        if (objectName)
            record.ObjectName = *objectName;
        else
            record.ObjectName = record.TagName;
        if (db.AddTag(record) != 0)
            skip(row, "the BACnet object cannot be created (see the message before)");
    }
    return skipped;
}

int LoadTagDocument(TagDatabase& db, int32_t deviceInstance, const std::string& path)
{
    db.SetModified(0);
    db.SetDeviceInstance(deviceInstance);
    if (path.empty())
        return -1;
    // Recorded before the read, so the path is kept as the document even when the file does not
    // exist yet.
    db.SetDocumentPath(path);

    TagDocumentReader reader;
    bool read;
    {
        // The lock covers the file read alone and is released before any row is added.
        std::lock_guard<std::mutex> lock(GatewayMutex());
        read = reader.ReadFile(path);
    }
    if (!read) {
        // A missing document is the normal first start.
        LogMessage(reader.NotFound() ? LogInfo : LogError, "Unable to load tag document %s (%s)", path.c_str(),
                   reader.Error().c_str());
        return -1;
    }

    const size_t skipped = AddTagDocumentRows(db, reader, path);
    db.FlushCreateBatch();
    db.SetSkippedRows(skipped);
    if (skipped > 0)
        LogMessage(LogError,
                   "Tag document %s: %zu lines skipped, %zu tags loaded; a save writes %s%s and keeps the file",
                   path.c_str(), skipped, db.TagCount(), path.c_str(), kBesideSuffix);
    return 0;
}

std::string FormatTagDocument(const TagDatabase& db)
{
    std::string out;
    out.reserve(64 + db.TagCount() * 96);
    out.append(kHeaderLine).append("\r\n");
    db.ForEachTag([&](const TagRecord& r) {
        // Two int32_t values take at most 11 characters each and the commas three, 25 in all, so
        // to_chars cannot run out of room. Type 2 and instance 17 give ",2,17,".
        char numbers[32];
        char* p = numbers;
        for (int32_t v : {r.ObjectType, r.Instance}) {
            *p++ = ',';
            p = std::to_chars(p, numbers + sizeof numbers, v).ptr;
        }
        *p++ = ',';
        out.append(r.TagName).append(numbers, static_cast<size_t>(p - numbers)).append(r.ObjectName).append("\r\n");
    });
    return out;
}

std::string TagDocumentSavePath(const TagDatabase& db, const std::string& path, SkippedRowsSave mode)
{
    // Saving under a name other than the loaded document's goes straight to that name, since the
    // skipped rows are not in that file.
    if (mode == SkippedRowsSave::Beside && db.SkippedRows() > 0 && !path.empty() && path == db.DocumentPath())
        return path + kBesideSuffix;
    return path;
}

int SaveTagDocument(TagDatabase& db, const std::string& requested, SkippedRowsSave mode)
{
    if (requested.empty()) {
        LogMessage(LogError, "Unable to save tag document (no file name)");
        return -1;
    }
    const std::string path = TagDocumentSavePath(db, requested, mode);
    const bool beside = path != requested;
    const TagRecord* bad = nullptr;
    const char* why = nullptr;
    db.ForEachTag([&](const TagRecord& r) {
        // ForEachTag visits the remaining tags as well; testing bad first keeps the first offender
        // and stops why from being overwritten by a later good tag.
        if (!bad && (why = UnwritableReason(r)))
            bad = &r;
    });
    // Decided before the writer exists, so one unwritable tag fails the save without touching the
    // file on disk.
    if (bad) {
        LogMessage(LogError, "Unable to save tag document %s (OPC Tag %s: %s)", path.c_str(), bad->TagName.c_str(),
                   why);
        return -1;
    }

    AtomicFileWriter writer(path);
    writer.write(FormatTagDocument(db));
    if (!writer.commit()) {
        LogMessage(LogError, "Unable to save tag document %s (%s)", path.c_str(), writer.error().c_str());
        return -1;
    }
    if (beside) {
        // The user's file keeps the rows that were skipped; it stays the document.
        LogMessage(LogError, "Tag document saved as %s: %s was loaded with %zu lines skipped and is kept", path.c_str(),
                   requested.c_str(), db.SkippedRows());
        // The document path and the skipped count stay as they are, so the next save of this
        // document goes beside it again.
        db.SetModified(0);
        return 0;
    }
    db.SetDocumentPath(path);
    // The file now holds just what the database holds, so later saves may replace it directly.
    db.SetSkippedRows(0);
    RegistryString fileName(std::string(kProgramRegistryKey) + kTagDocumentRegistryValue, "");
    fileName.set(path);
    fileName.save();
    db.SetModified(0);
    return 0;
}
