/*
 * Reads registry export text into a document of keys, values and issues, and writes such a
 * document back as text. The parser first splits the text into lines, then sorts each line into
 * header, comment, key or value, and hands keys and values to small readers that consume a
 * string_view from the front. Lines that cannot be read are kept as raw text at their place and
 * reported as issues, so that writing the document back does not lose them. Key and value names
 * compare without regard to ASCII case, and the last value of a name within a key wins.
 */
#include "platform/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace registry {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only and ignores the locale, so the bytes of a UTF-8 sequence have to match
// exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Gives -1 for anything but a digit, so callers test the sign before they use the result.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && SameName(s.substr(0, prefix.size()), prefix);
}

// Quoted string with \\ \" \n \r \t \xHH escapes; s starts at the opening quote.
bool ReadQuoted(std::string_view& s, std::string& out, std::string& reason) {
    s.remove_prefix(1);
    out.clear();
    while (!s.empty()) {
        const char c = s.front();
        s.remove_prefix(1);
        // On success s starts just behind the closing quote, which lets the caller check what
        // follows.
        if (c == '"')
            return true;
        if (c != '\\') {
            out += c;
            continue;
        }
        // A lone backslash at the end leaves the loop and is reported as a missing closing quote.
        if (s.empty())
            break;
        const char e = s.front();
        s.remove_prefix(1);
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Exactly two digits are taken, so \x41B gives A (4 * 16 + 1 = 65) followed by a plain
            // B. The size test comes first because s[0] and s[1] need two characters.
            if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0) {
                reason = "bad \\x escape";
                return false;
            }
            out += static_cast<char>(HexDigit(s[0]) * 16 + HexDigit(s[1]));
            s.remove_prefix(2);
            break;
        }
        default:
            reason = std::string("unknown escape \\") + e;
            return false;
        }
    }
    reason = "missing closing quote";
    return false;
}

bool ReadDwordData(std::string_view s, uint32_t& value) {
    s = TrimBlanks(s);
    // Eight digits fill 32 bits, so this limit keeps the sum below from overflowing. Empty data is
    // an error here, unlike in ReadHexData.
    if (s.empty() || s.size() > 8)
        return false;
    value = 0;
    for (char c : s) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        // For 1f the value goes from 0 to 1 and then to 1 * 16 + 15 = 31.
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// Takes two-digit bytes separated by commas, with blanks allowed around each. An empty list is
// valid and gives no bytes, which matches what AppendValue writes for an empty value. After a
// failure bytes may hold the part read so far.
bool ReadHexData(std::string_view s, std::vector<uint8_t>& bytes) {
    bytes.clear();
    s = TrimBlanks(s);
    if (s.empty())
        return true;
    for (;;) {
        s = TrimBlanks(s);
        // A comma must be followed by another byte, so a list that ends in a comma fails here.
        if (s.size() < 2 || HexDigit(s[0]) < 0 || HexDigit(s[1]) < 0)
            return false;
        bytes.push_back(static_cast<uint8_t>(HexDigit(s[0]) * 16 + HexDigit(s[1])));
        s = TrimBlanks(s.substr(2));
        if (s.empty())
            return true;
        if (s.front() != ',')
            return false;
        s.remove_prefix(1);
    }
}

// One logical value line ("name"=data); false with a reason when unreadable.
bool ReadValueLine(std::string_view line, RegistryValue& value, std::string& reason) {
    // The line must hold a non-blank character, since front() is called unchecked;
    // ParseRegistryText skips blank lines before it calls this.
    std::string_view s = TrimBlanks(line);
    // The @ sign stands for an empty name, and a quoted empty name reads as the same value.
    if (s.front() == '@') {
        value.name.clear();
        s.remove_prefix(1);
    } else if (!ReadQuoted(s, value.name, reason)) {
        reason = "value name: " + reason;
        return false;
    }
    s = TrimBlanks(s);
    if (s.empty() || s.front() != '=') {
        reason = "missing '=' after the value name";
        return false;
    }
    s = TrimBlanks(s.substr(1));
    if (!s.empty() && s.front() == '"') {
        value.type = ValueType::String;
        if (!ReadQuoted(s, value.text, reason)) {
            reason = "string value: " + reason;
            return false;
        }
        // Only blanks may follow the string, so a comment behind it makes the whole line
        // unreadable.
        if (!TrimBlanks(s).empty()) {
            reason = "text after the closing quote";
            return false;
        }
        return true;
    }
    if (StartsWithNoCase(s, "dword:")) {
        // The type is set before the data is checked, so value must be dropped when the result is
        // false.
        value.type = ValueType::Dword;
        if (ReadDwordData(s.substr(6), value.dword))
            return true;
        reason = "dword value is not 1 to 8 hexadecimal digits";
        return false;
    }
    if (StartsWithNoCase(s, "hex:")) {
        value.type = ValueType::Binary;
        if (ReadHexData(s.substr(4), value.bytes))
            return true;
        reason = "hex value is not a list of two-digit bytes";
        return false;
    }
    reason = "unknown value type";
    return false;
}

// Continuation lines of hex data start with a hex digit; a key or value
// line never continues a value.
bool IsContinuation(std::string_view line) {
    const std::string_view s = TrimBlanks(line);
    return !s.empty() && HexDigit(s.front()) >= 0;
}

bool IsHexValueLine(std::string_view line) {
    const size_t eq = line.find("=hex:");
    return eq != std::string_view::npos;
}

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    // As plain char, bytes from 0x80 up could be negative and be taken for control characters;
    // unsigned char lets them through unchanged.
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            // A newline becomes \x0a, which ReadQuoted turns back into the same byte, so a value
            // stays on one line.
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

void AppendValue(std::string& out, const RegistryValue& v) {
    if (v.name.empty())
        out += '@';
    else
        AppendQuoted(out, v.name);
    out += '=';
    switch (v.type) {
    case ValueType::String:
        AppendQuoted(out, v.text);
        break;
    case ValueType::Dword: {
        char buf[16];
        // Padding gives eight digits, the most ReadDwordData takes: 31 is written as
        // dword:0000001f.
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        out += buf;
        break;
    }
    case ValueType::Binary: {
        out += "hex:";
        static const char kDigits[] = "0123456789abcdef";
        for (size_t k = 0; k < v.bytes.size(); ++k) {
            if (k)
                out += ',';
            // The high half goes first: 0x1f gives 1 (31 >> 4) and then f (31 & 15).
            out += kDigits[v.bytes[k] >> 4];
            out += kDigits[v.bytes[k] & 15];
        }
        break;
    }
    }
    out += '\n';
}

// Key header "[path]": path normalised, false when malformed.
bool ReadKeyHeader(std::string_view line, std::string& path, std::string& reason) {
    std::string_view s = TrimBlanks(line);
    // The caller has already seen the opening bracket. The size test catches a line with nothing
    // else and keeps size() - 2 from wrapping.
    if (s.size() < 2 || s.back() != ']') {
        reason = "key line without closing ']'";
        return false;
    }
    s = s.substr(1, s.size() - 2);
    if (s.empty() || s.front() == '-') {
        reason = "key name missing or a deletion entry";
        return false;
    }
    if (s.find_first_of("[]") != std::string_view::npos) {
        reason = "brackets inside the key name";
        return false;
    }
    // Without a backslash slash is npos, so substr takes the whole name as the root and
    // JoinKeyPath gets an empty key.
    const size_t slash = s.find('\\');
    const std::string_view root = s.substr(0, slash);
    // The prefix is five characters long, so a size of 5 means that nothing follows it.
    if (!StartsWithNoCase(root, "HKEY_") || root.size() == 5) {
        reason = "key does not start with a root name";
        return false;
    }
    path = JoinKeyPath(root, slash == std::string_view::npos ? std::string_view() : s.substr(slash + 1));
    return true;
}

} // namespace

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (Lower(a[k]) != Lower(b[k]))
            return false;
    return true;
}

std::string JoinKeyPath(std::string_view rootName, std::string_view key) {
    std::string path(rootName);
    size_t pos = 0;
    while (pos <= key.size()) {
        size_t next = key.find('\\', pos);
        if (next == std::string_view::npos)
            next = key.size();
        if (next > pos) {
            path += '\\';
            path.append(key.substr(pos, next - pos));
        }
        pos = next + 1;
    }
    return path;
}

// Searches from the end, so of several values with the same name the last one is found. Raw
// entries are passed over. The result points into entries, so changes made through it change the
// key.
RegistryValue* RegistryKey::FindValue(std::string_view name) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!it->raw && SameName(it->value.name, name))
            return &it->value;
    return nullptr;
}

RegistryKey* RegistryDocument::FindKey(std::string_view path) {
    for (auto& k : keys)
        if (SameName(k.path, path))
            return &k;
    return nullptr;
}

// A path that differs only in case finds the existing key, so a repeated header adds its values
// there and the first spelling stays.
RegistryKey& RegistryDocument::ObtainKey(std::string_view path) {
    if (RegistryKey* k = FindKey(path))
        return *k;
    keys.push_back(RegistryKey{std::string(path), {}});
    return keys.back();
}

RegistryDocument ParseRegistryText(std::string_view text) {
    RegistryDocument doc;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") // UTF-8 byte order mark
        text.remove_prefix(3);
    std::vector<std::string_view> lines;
    // Held by pointer because lines keeps views of the characters: this vector may move its
    // pointers as it grows, but the strings themselves stay in place.
    std::vector<std::unique_ptr<std::string>> cleaned; // lines with their NUL bytes taken out
    std::vector<ParseIssue> nulIssues;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (line.find('\0') != std::string_view::npos) {
            // A NUL byte ends no line: the rest of it and the lines after it are read on.
            auto copy = std::make_unique<std::string>();
            for (char c : line)
                if (c != '\0')
                    *copy += c;
            // This is the number the line gets when it is pushed below, counted from 1.
            nulIssues.push_back({lines.size() + 1, "NUL byte removed"});
            line = *copy;
            cleaned.push_back(std::move(copy));
        }
        // After the NUL bytes are out, so that the line reads as it is written back.
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }

    // Set anew by each ObtainKey call, the one place in this loop that adds keys, so it is
    // refreshed whenever doc.keys may have grown.
    RegistryKey* current = nullptr;
    bool headerSeen = false;
    auto keepRaw = [&](std::string raw) {
        if (current)
            current->entries.push_back(RegistryEntry{true, std::move(raw), {}});
        else
            doc.leadingRaw.push_back(std::move(raw));
    };

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const size_t lineNumber = i + 1;
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty())
            continue;
        // The header counts only before the first key or kept line and only once; later the same
        // text is reported as an unreadable line.
        if (!headerSeen && !current && doc.leadingRaw.empty() &&
            (trimmed == "REGEDIT4" || trimmed == "Windows Registry Editor Version 5.00")) {
            headerSeen = true;
            continue;
        }
        if (trimmed.front() == ';') { // comment
            keepRaw(std::string(line));
            continue;
        }
        std::string reason;
        if (trimmed.front() == '[') {
            std::string path;
            if (ReadKeyHeader(line, path, reason)) {
                current = &doc.ObtainKey(path);
                continue;
            }
            doc.issues.push_back({lineNumber, reason});
            keepRaw(std::string(line));
            continue;
        }
        if (trimmed.front() == '"' || trimmed.front() == '@') {
            // Hex data may continue over lines ending in '\'.
            std::string logical(line);
            std::string raw(line);
            size_t last = i;
            if (IsHexValueLine(line)) {
                while (!TrimBlanks(logical).empty() && TrimBlanks(logical).back() == '\\' && last + 1 < lines.size() &&
                       IsContinuation(lines[last + 1])) {
                    logical = std::string(TrimBlanks(logical));
                    logical.pop_back();
                    ++last;
                    logical.append(TrimBlanks(lines[last]));
                    raw += '\n';
                    raw.append(lines[last]);
                }
            }
            RegistryValue value;
            if (current && ReadValueLine(logical, value, reason)) {
                current->entries.push_back(RegistryEntry{false, {}, std::move(value)});
            } else {
                if (!current)
                    reason = "value before the first key";
                doc.issues.push_back({lineNumber, reason});
                keepRaw(std::move(raw));
            }
            // Skips the lines that were joined, while an issue still names the first of them.
            i = last;
            continue;
        }
        doc.issues.push_back({lineNumber, "line is neither a key nor a value"});
        keepRaw(std::string(line));
    }
    // NUL issues go in behind the others, so the stable sort lists them last among the issues of
    // the same line.
    doc.issues.insert(doc.issues.end(), nulIssues.begin(), nulIssues.end());
    std::stable_sort(doc.issues.begin(), doc.issues.end(),
                     [](const ParseIssue& a, const ParseIssue& b) { return a.line < b.line; });
    return doc;
}

namespace {
// Lines kept as read.  One that ends in '\' was not continued where it was
// read (or it would be a value); a blank line keeps whatever follows it now
// from being read as its continuation.
void AppendRaw(std::string& out, std::string_view raw) {
    out += raw;
    out += '\n';
    // For a single line rfind gives npos, and npos + 1 wraps to 0, so the whole text is looked at.
    const std::string_view last = TrimBlanks(raw.substr(raw.rfind('\n') + 1));
    if (!last.empty() && last.back() == '\\')
        out += '\n';
}
} // namespace

std::string SerializeRegistryText(const RegistryDocument& doc) {
    // The same header is written whichever one was read, and blank lines of the source are not
    // restored.
    std::string out = "REGEDIT4\n";
    for (const auto& raw : doc.leadingRaw)
        AppendRaw(out, raw);
    for (const auto& key : doc.keys) {
        out += "\n[";
        out += key.path;
        out += "]\n";
        for (const auto& e : key.entries) {
            if (e.raw) {
                AppendRaw(out, e.rawText);
            } else {
                AppendValue(out, e.value);
            }
        }
    }
    return out;
}

} // namespace registry
