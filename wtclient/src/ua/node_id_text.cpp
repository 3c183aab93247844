/*
 * Converts node ids between their text form and NodeId, with the Base64 coding that opaque ids
 * need. Parsing strips an optional namespace prefix, then lets the letter before '=' choose how
 * the rest is read; formatting writes the same letters back. Bad text gives an empty optional and
 * does not throw.
 */
#include "ua/node_id_text.h"

#include <charconv>
#include <cstdio>

namespace wt::ua {

namespace {
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

template <class T> bool ParseNumber(std::string_view s, T& out, int base = 10) {
    if (s.empty())
        return false;
    // The end pointer must reach the end of the text, so "12a" fails; a number too large for T
    // fails through ec.
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && p == s.data() + s.size();
}

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"
std::optional<Guid> ParseGuid(std::string_view s) {
    if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        return std::nullopt;
    Guid g;
    if (!ParseNumber(s.substr(0, 8), g.data1, 16) || !ParseNumber(s.substr(9, 4), g.data2, 16) ||
        !ParseNumber(s.substr(14, 4), g.data3, 16))
        return std::nullopt;
    // Joins the last two groups into 16 hex digits, two for each byte of data4:
    // "0102-030405060708" gives the bytes 1 to 8.
    std::string rest = std::string(s.substr(19, 4)) + std::string(s.substr(24, 12));
    for (size_t i = 0; i < 8; ++i)
        if (!ParseNumber(std::string_view(rest).substr(i * 2, 2), g.data4[i], 16))
            return std::nullopt;
    return g;
}
} // namespace

// Traced for "ns=2;s=Pump;1": the first semicolon ends the prefix, ns becomes 2, and "s=Pump;1"
// remains, whose text "Pump;1" may itself hold semicolons.
std::optional<ExpandedNodeId> ParseNodeId(std::string_view text) {
    ExpandedNodeId x;
    if (text.starts_with("ns=") || text.starts_with("nsu=")) {
        size_t semi = text.find(';');
        if (semi == std::string_view::npos)
            return std::nullopt;
        std::string_view nsPart = text.substr(0, semi);
        if (nsPart.starts_with("nsu=")) {
            // The URI is kept as text and id.ns is left alone; turning it into an index is up to
            // the caller.
            x.namespaceUri = std::string(nsPart.substr(4));
            if (x.namespaceUri.empty())
                return std::nullopt;
        } else if (!ParseNumber(nsPart.substr(3), x.id.ns)) {
            return std::nullopt;
        }
        text.remove_prefix(semi + 1);
    }
    if (text.size() < 2 || text[1] != '=')
        return std::nullopt;
    // The value may be empty here: "s=" and "b=" are accepted with empty text, while "i=" and "g="
    // fail.
    std::string_view value = text.substr(2);
    switch (text[0]) {
    case 'i':
        if (!ParseNumber(value, x.id.numeric))
            return std::nullopt;
        x.id.kind = NodeId::Kind::Numeric;
        break;
    case 's':
        x.id.kind = NodeId::Kind::String;
        x.id.text = std::string(value);
        break;
    case 'g': {
        auto g = ParseGuid(value);
        if (!g)
            return std::nullopt;
        x.id.kind = NodeId::Kind::Guid;
        x.id.guid = *g;
        break;
    }
    case 'b': {
        auto b = Base64Decode(value);
        if (!b)
            return std::nullopt;
        x.id.kind = NodeId::Kind::Opaque;
        x.id.text = std::move(*b);
        break;
    }
    default:
        return std::nullopt;
    }
    return x;
}

// Namespace 0 is left out, so such an id starts with its type letter, as in "i=85".
std::string FormatNodeId(const NodeId& id) {
    std::string out = id.ns ? "ns=" + std::to_string(id.ns) + ";" : std::string();
    switch (id.kind) {
    case NodeId::Kind::Numeric:
        return out + "i=" + std::to_string(id.numeric);
    case NodeId::Kind::String:
        return out + "s=" + id.text;
    case NodeId::Kind::Guid: {
        const Guid& g = id.guid;
        // Holds the 36 characters of a GUID and the terminator.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.data1, g.data2, g.data3,
                      g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
        return out + "g=" + buf;
    }
    case NodeId::Kind::Opaque:
        return out + "b=" + Base64Encode(id.text);
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three bytes, each giving four characters: 4 bytes need 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Packs up to three bytes into 24 bits, missing ones as zero, and cuts them into four
        // 6-bit indexes. The single byte "M" (0x4D) gives indexes 19 and 16, then padding: "TQ==".
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<uint8_t>(bytes[i + 2]);
        out += kBase64[(n >> 18) & 63];
        out += kBase64[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t n = 0;
        int pad = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v;
            // Padding is accepted just in the last two places of the final group; once it has
            // begun, any other character is refused.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v = 0;
                ++pad;
            } else if (pad) {
                return std::nullopt;
            } else {
                const char* p = c ? std::char_traits<char>::find(kBase64, 64, c) : nullptr;
                if (!p)
                    return std::nullopt;
                v = static_cast<int>(p - kBase64);
            }
            n = (n << 6) | static_cast<uint32_t>(v);
        }
        // Each '=' takes one byte off the group: "TQ==" has pad 2 and gives the one byte 0x4D.
        out += static_cast<char>((n >> 16) & 0xFF);
        if (pad < 2)
            out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1)
            out += static_cast<char>(n & 0xFF);
    }
    return out;
}

} // namespace wt::ua
