// What each supported object type holds: its properties, whether they are
// required, how they may be written and their initial values.  Tables, so
// that reads, writes, Property_List and the ALL/REQUIRED/OPTIONAL selections
// are driven by one description.
#pragma once

#include <cstdint>
#include <span>

namespace stavik {

enum class Conformance : uint8_t {
    Required,
    Optional,
    Hidden // readable, yet in no list (the stack's own properties)
};

enum class WriteRule : uint8_t {
    ReadOnly,         // nobody writes it
    Writable,         // workstations and the program
    ProgramOnly,      // the program's own writes only
    WhenOutOfService, // workstations only while Out_Of_Service is TRUE
    Commanded         // through the priority array (workstations)
};

enum class Source : uint8_t { Stored, Computed };

struct PropertyDefault {
    uint32_t tag = 0; // STAVIK_TYPE_*; 0: none (computed)
    uint32_t number = 0;
    float real = 0.0f;
    const char* text = nullptr;
};

struct PropertyDef {
    uint32_t id;
    Conformance conformance;
    WriteRule write;
    Source source;
    bool array;
    uint32_t valueType; // type a write must carry (0: any)
    PropertyDefault initial;
};

// Property identifiers below this are looked up through a type's index.
inline constexpr uint32_t kIndexedPropertyIds = 512;

// From property identifier to definition and to stored slot (position among
// the type's stored identifiers); 0: none, else position + 1.
struct PropertyIndex {
    uint8_t defAt[kIndexedPropertyIds]{};
    uint8_t slotAt[kIndexedPropertyIds]{};
};

struct ObjectTypeDef {
    uint32_t type;
    std::span<const PropertyDef> properties;
    bool commandable; // has a priority array
    uint32_t presentValueType;
    const PropertyIndex* index = nullptr; // null: definitions are scanned
};

// Null for an object type this device does not host.
const ObjectTypeDef* FindTypeDef(uint32_t objectType);
const PropertyDef* ScanPropertyDefs(const ObjectTypeDef& def, uint32_t propertyId);
inline const PropertyDef* FindPropertyDef(const ObjectTypeDef& def, uint32_t propertyId) {
    if (!def.index || propertyId >= kIndexedPropertyIds)
        return ScanPropertyDefs(def, propertyId);
    const uint8_t at = def.index->defAt[propertyId];
    return at ? &def.properties[at - 1u] : nullptr;
}
std::span<const ObjectTypeDef> AllTypeDefs();
// Identifiers of the type's stored properties, ascending.
std::span<const uint32_t> StoredPropertyIds(const ObjectTypeDef& def);
// Position of the identifier in StoredPropertyIds(def); -1 when not stored.
int ScanStoredSlot(const ObjectTypeDef& def, uint32_t propertyId);
inline int StoredSlot(const ObjectTypeDef& def, uint32_t propertyId) {
    if (!def.index || propertyId >= kIndexedPropertyIds)
        return ScanStoredSlot(def, propertyId);
    return static_cast<int>(def.index->slotAt[propertyId]) - 1;
}

// Identity of this device's software.
inline constexpr const char* kVendorName = "Halvorn";
inline constexpr uint32_t kVendorIdentifier = 3927;
inline constexpr const char* kModelName = "Halvorn BACnet OPC Client";
inline constexpr const char* kFirmwareRevision = "1.0";
inline constexpr const char* kApplicationSoftwareVersion = "1.0.0";
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kProtocolRevision = 14;
inline constexpr uint32_t kMaxSegmentsAccepted = 64;
inline constexpr uint32_t kNoUnits = 95;

} // namespace stavik
