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
    // Data rows that cannot be used as they are (a cell over 1023
    // characters, a NUL character), in row order.
    struct RowProblem {
        size_t Row;
        const char* Reason;
    };
    const std::vector<RowProblem>& RowProblems() const { return rowProblems_; }
    // Line of the file that holds data row `row` (the header is line 1).
    static size_t LineOfRow(size_t row) { return row + 2; }

private:
    // Drops the rows read so far and sets error (empty: none).
    void Reset(std::string error);
    bool Fail(std::string error);
    struct Span {
        uint32_t offset, length;
    };
    std::string text_;
    std::vector<std::string_view> headers_;
    std::vector<Span> cells_;
    std::vector<size_t> rowStart_; // index into cells_; one more than rows
    std::vector<RowProblem> rowProblems_;
    std::string error_;
    bool notFound_ = false;
};

// Decimal value as atoi reads it (blanks, sign, digits), clamped to 32 bits.
int32_t ParseDecimal(std::string_view text);

// Loads the document at path into db (adding to what it holds).  0, or -1
// when the path is empty or the file cannot be read (a broken file is
// logged with the reader's reason).  A row that cannot be added is skipped
// with an error naming its line and the reason; the database counts the
// skipped rows (SkippedRows), so that a save does not replace the file.
// The GatewayMutex is held while the file is read, not while the rows are
// added: handing a full batch to the stack waits for the stack's thread,
// whose callbacks wait for that mutex.  Hands the creation batch over at
// the end.
int LoadTagDocument(TagDatabase& db, int32_t deviceInstance, const std::string& path);
// The rows of a read document: AddTag for each; rows with empty tag names
// are passed over, every other row that cannot be added is skipped with a
// message.  Gives the number of skipped rows.
size_t AddTagDocumentRows(TagDatabase& db, const TagDocumentReader& reader, const std::string& path = {});

// What a save over a document loaded with skipped rows does.
enum class SkippedRowsSave {
    Beside,    // write "<path>.new" and keep the file (no one was asked)
    Overwrite, // the user agreed to replace the file without those rows
};
inline constexpr const char* kBesideSuffix = ".new";
// Where SaveTagDocument(db, path) writes: path, or path + ".new" when path
// is the document that was loaded with skipped rows.
std::string TagDocumentSavePath(const TagDatabase& db, const std::string& path,
                                SkippedRowsSave mode = SkippedRowsSave::Beside);
// Writes every record in tag-name order, replacing the file atomically, and
// stores path in the registry.  0, or -1 (logged) when the path is empty or
// the file cannot be written; the old file is kept then.  A document loaded
// with skipped rows is written beside its file unless mode says otherwise
// (logged; the registry keeps naming the original).
int SaveTagDocument(TagDatabase& db, const std::string& path, SkippedRowsSave mode = SkippedRowsSave::Beside);
// Why record cannot be written as a line that reads back the same (an
// empty tag name, a cell over 1023 characters or holding a comma, a line
// break or a NUL), or null when it can.
const char* UnwritableReason(const TagRecord& record);
// The document text SaveTagDocument writes.
std::string FormatTagDocument(const TagDatabase& db);
