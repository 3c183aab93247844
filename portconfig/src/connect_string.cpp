/*
 * Reads single values out of connect strings and translates between the TYPE text and PortType.
 * The value lookups forward to the shared reader, and the three type functions search one table,
 * so a new row serves them all. A type that is missing from the table comes back as Unrecognised,
 * null or false.
 */
#include "portconfig/connect_string.h"

namespace {

struct PortTypeName {
    PortType type;
    const char* text;
    bool program; // known to the program as well as the library
};

constexpr PortTypeName kPortTypes[] = {
    {PortType::BacnetIp, "BACNETIP", true},
    {PortType::BacnetEthernet, "BACNETETHERNET", true},
    {PortType::BacnetMstp, "BACNETMSTP", true},
    {PortType::BacnetPtp, "BACNETPTP", true},
    {PortType::BacnetAnnexH, "BACNETANEXH", true},
    {PortType::BacnetApi, "BACNETAPI", true},
    {PortType::BacnetLon, "BACNETLON", false},
    {PortType::BacnetLegacyApi, "BACNETLEGACYAPI", false},
};

} // namespace

std::optional<std::string_view> GetConnectValue(std::string_view s, std::string_view key) {
    return connect_string::GetConnectValue(s, key);
}

// Absent keys give -1 here, which callers clamp or compare against.
int GetConnectInt(std::string_view s, std::string_view key) { return connect_string::GetConnectInt(s, key, -1); }

int GetConnectInt(std::string_view s, std::string_view key, int programDefault) {
    return connect_string::GetConnectInt(s, key, programDefault);
}

PortType GetPortType(std::string_view s) {
    const auto type = GetConnectValue(s, "TYPE");
    if (!type)
        return PortType::Unrecognised;
    // The comparison is exact, so lower-case "bacnetip" is Unrecognised.
    for (const auto& t : kPortTypes)
        if (*type == t.text)
            return t.type;
    return PortType::Unrecognised;
}

const char* PortTypeText(PortType type) {
    for (const auto& t : kPortTypes)
        if (t.type == type)
            return t.text;
    // Unrecognised has no row, so callers must test for null before using the text.
    return nullptr;
}

bool ProgramRecognisesPortType(PortType type) {
    for (const auto& t : kPortTypes)
        if (t.type == type)
            return t.program;
    return false;
}
