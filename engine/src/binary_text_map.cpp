/*
 * Reads "text,number" lines into a map from text to number and, on request, a second map from
 * number to text. LoadBinaryTextMap fetches the file, first creating it with default content when
 * it does not exist, and hands the bytes to ParseBinaryText, which cuts them into pieces for
 * ParsePiece. Failures are logged and leave the caller with an empty map.
 */
#include "engine/binary_text_map.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "platform/log.h"
#include "decimal.h"

namespace {

// Lines are taken in pieces of at most this many characters.
constexpr size_t kPieceLength = 254;
// Anything larger is not a text map.
constexpr size_t kMaxFileSize = 16u << 20;

// The text of the piece that got a number, or nothing.
std::optional<std::string_view> ParsePiece(std::string_view piece, BinaryTextMap& map)
{
    // The piece ends at its line break, and a C string at its first NUL.
    size_t end = piece.find_first_of(std::string_view("\n\0", 2));
    if (end != std::string_view::npos)
        piece = piece.substr(0, end);
    if (!piece.empty() && piece.back() == '\r')
        piece.remove_suffix(1);
    // The text is what stands before the first comma, blanks included; a piece without a comma
    // adds nothing.
    size_t firstComma = piece.find(',');
    if (firstComma == std::string_view::npos)
        return std::nullopt;
    std::string_view text = piece.substr(0, firstComma);
    bool mapped = false;
    // Each comma is tried as the start of a number and a later hit replaces an earlier one:
    // "On,x,1" gives 1, "On,1,2" gives 2.
    for (size_t comma = firstComma; comma != std::string_view::npos; comma = piece.find(',', comma + 1)) {
        int32_t value;
        if (ScanDecimal(piece.substr(comma + 1), value)) {
            map.insert_or_assign(std::string(text), value);
            mapped = true;
        }
    }
    return mapped ? std::optional<std::string_view>(text) : std::nullopt;
}

bool WriteDefaultFile(const std::string& path)
{
    AtomicFileWriter writer(path);
    writer.write(kDefaultBinaryText);
    if (writer.commit())
        return true;
    std::fputs("Coulndt open pid file for writing\n", stderr);
    LogMessage(LogError, "Unable to create binary text map %s (%s)", path.c_str(), writer.error().c_str());
    return false;
}

} // namespace

void ParseBinaryText(std::string_view content, BinaryTextMap& map, BinaryTextNames* names)
{
    std::vector<std::string_view> order; // texts in the order of the file
    size_t pos = 0;
    while (pos < content.size()) {
        // One piece: up to and including the line break, at most 254 characters.
        size_t limit = std::min(content.size() - pos, kPieceLength);
        size_t lineEnd = content.substr(pos, limit).find('\n');
        size_t length = lineEnd == std::string_view::npos ? limit : lineEnd + 1;
        if (auto text = ParsePiece(content.substr(pos, length), map); text && names)
            order.push_back(*text);
        // The rest of a line longer than 254 characters is parsed as a piece of its own, with its
        // own text.
        pos += length;
    }
    // Runs after the whole content is parsed because a later line can change a number. Where texts
    // share a number, the first in the file keeps it: "On,1" then "Run,1" names 1 "On". The find
    // succeeds, as ParsePiece returns a text only after storing it.
    if (names)
        for (std::string_view text : order) // a text takes its last number
            names->try_emplace(map.find(text)->second, text);
}

BinaryTextNames NamesOfBinaryTextMap(const BinaryTextMap& map)
{
    BinaryTextNames names;
    // The first text met in map order wins a shared number, which may differ from the file order
    // used by ParseBinaryText.
    for (const auto& [text, value] : map)
        names.try_emplace(value, text);
    return names;
}

BinaryTextMap LoadBinaryTextMap(const std::string& path, BinaryTextNames* names)
{
    BinaryTextMap map;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file is replaced by the default; after another error the path is left
        // untouched.
        if (errno != ENOENT) {
            LogMessage(LogError, "Unable to read binary text map %s (%s)", path.c_str(), std::strerror(errno));
            return map;
        }
        if (!WriteDefaultFile(path))
            return map;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LogMessage(LogError, "Unable to read binary text map %s (%s)", path.c_str(), std::strerror(errno));
        return map;
    }
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A failed tellg gives -1, which must be caught before the cast makes it a huge size.
    if (size < 0 || static_cast<uint64_t>(size) > kMaxFileSize) {
        LogMessage(LogError, "Unable to read binary text map %s (not a file of at most %zu bytes)", path.c_str(),
                   kMaxFileSize);
        return map;
    }
    std::string content(static_cast<size_t>(size), '\0');
    in.read(content.data(), size);
    // Drops the unread tail when fewer bytes arrive than the size promised.
    content.resize(static_cast<size_t>(in.gcount()));
    ParseBinaryText(content, map, names);
    return map;
}

bool LookupBinaryText(const BinaryTextMap& map, std::string_view text, int32_t& value)
{
    auto it = map.find(text);
    if (it == map.end())
        return false;
    value = it->second;
    return true;
}
