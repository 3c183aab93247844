// The tag document: comma-separated text, CR LF line ends, a header line
// "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME" and one line per tag in
// tag-name order.  No quoting; a cell holds at most 1023 characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TagDatabase;
struct TagRecord;

inline constexpr const char* kTagDocumentFileName = "OPC_Tags.csv";
inline constexpr size_t kMaxCellLength = 1023;
// Registry value (HKEY_LOCAL_MACHINE, program key) holding the last path.
inline constexpr const char* kTagDocumentRegistryValue = "FileName";

// The comma-separated reader.  Each data line is cut into as many cells as
// the header has (the last one runs to the line end); a shorter line has
// fewer cells.  Cells view the reader's own copy of the text.
class TagDocumentReader {
public:
    // false with Error() set when the file cannot be opened or parsed.
    bool ReadFile(const std::string& path);
    bool Parse(std::string text);

    size_t Columns() const { return headers_.size(); }
    size_t Rows() const { return rowStart_.empty() ? 0 : rowStart_.size() - 1; }
    const std::vector<std::string_view>& Headers() const { return headers_; }
    // Cell of a data line, or nothing past the stored rows or columns.
    std::optional<std::string_view> Cell(size_t column, size_t row) const;
    const std::string& Error() const { return error_; }
    // Whether the file was missing (as opposed to unreadable or broken).
    bool NotFound() const { return notFound_; }

private:
    bool Fail(std::string error);
    struct Span {
        uint32_t offset, length;
    };
    std::string text_;
    std::vector<std::string_view> headers_;
    std::vector<Span> cells_;
    std::vector<size_t> rowStart_; // index into cells_; one more than rows
    std::string error_;
    bool notFound_ = false;
};

// Decimal value as atoi reads it (blanks, sign, digits), clamped to 32 bits.
int32_t ParseDecimal(std::string_view text);

// Loads the document at path into db (adding to what it holds).  0, or -1
// when the path is empty or the file cannot be read (a broken file is
// logged with the reader's reason); stops at the first row AddTag refuses.
// The GatewayMutex is held while the file is read, not while the rows are
// added: handing a full batch to the stack waits for the stack's thread,
// whose callbacks wait for that mutex.  Hands the creation batch over at
// the end.
int LoadTagDocument(TagDatabase& db, int32_t deviceInstance, const std::string& path);
// The rows of a read document: AddTag for each, stopping at the first
// refusal (or a row without type or instance); empty tag names are skipped.
void AddTagDocumentRows(TagDatabase& db, const TagDocumentReader& reader);
// Writes every record in tag-name order, replacing the file atomically, and
// stores path in the registry.  0, or -1 (logged) when the path is empty or
// the file cannot be written; the old file is kept then.
int SaveTagDocument(TagDatabase& db, const std::string& path);
// Why record cannot be written as a line that reads back the same (an
// empty tag name, a cell over 1023 characters or holding a comma, a line
// break or a NUL), or null when it can.
const char* UnwritableReason(const TagRecord& record);
// The document text SaveTagDocument writes.
std::string FormatTagDocument(const TagDatabase& db);
