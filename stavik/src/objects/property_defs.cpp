/*
 * Holds the property tables of the supported object types and the lookups over them. Each row
 * gives a property's identifier, conformance, write rule, source, array flag, accepted value type
 * and default; the reading and writing code takes its decisions from these rows. From each table a
 * compile-time index is derived that maps an identifier to its row and, for stored properties, to
 * its slot. Slots are numbered by ascending identifier, and the index and StoredPropertyIds must
 * agree on that numbering.
 */
#include "objects/property_defs.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <cstdlib>

#include "codec/bacnet_enums.h"
#include "stavik.h"

namespace stavik {

namespace {

using C = Conformance;
using W = WriteRule;
using S = Source;

// A default is a type tag followed by an integer, a real and a text, of which the tag decides the
// one that counts. None is for computed properties, which have nothing to store.
constexpr PropertyDefault None{};
constexpr PropertyDefault Real0{STAVIK_TYPE_REAL, 0, 0.0f, nullptr};
constexpr PropertyDefault Enum(uint32_t v) { return {STAVIK_TYPE_ENUMERATED, v, 0.0f, nullptr}; }
constexpr PropertyDefault Uns(uint32_t v) { return {STAVIK_TYPE_UNSIGNED, v, 0.0f, nullptr}; }
// Booleans travel in the integer member as 1 or 0.
constexpr PropertyDefault Bool(bool v) { return {STAVIK_TYPE_BOOLEAN, v ? 1u : 0u, 0.0f, nullptr}; }
constexpr PropertyDefault Text(const char* t) { return {STAVIK_TYPE_CHARACTER_STRING, 0, 0.0f, t}; }
constexpr PropertyDefault EmptyList{STAVIK_TYPE_LIST_ANY, 0, 0.0f, nullptr};

// The types a write must match. A row with 0 in this column gets no type check in
// WritePropertyValue, which does no harm as long as the row is ReadOnly, since the write is
// refused earlier.
constexpr uint32_t kReal = STAVIK_TYPE_REAL, kEnum = STAVIK_TYPE_ENUMERATED, kBool = STAVIK_TYPE_BOOLEAN,
                   kText = STAVIK_TYPE_CHARACTER_STRING, kUns = STAVIK_TYPE_UNSIGNED,
                   kBits = STAVIK_TYPE_BIT_STRING;

// Object_Name is writable although computed: writes of it go through the database's rename, which
// can refuse duplicates, and not into a stored slot.
#define IDENTITY                                                                      \
    {prop::kObjectIdentifier, C::Required, W::ReadOnly, S::Computed, false, 0, None}, \
    {prop::kObjectName, C::Required, W::Writable, S::Computed, false, kText, None},   \
    {prop::kObjectType, C::Required, W::ReadOnly, S::Computed, false, 0, None}

// Status_Flags is computed yet open to the program, which supplies the overridden flag this way;
// the other three flags are worked out from the object's state. Event_State starts at 0 and is
// refused to network and program alike.
#define STATUS                                                                             \
    {prop::kDescription, C::Optional, W::Writable, S::Stored, false, kText, Text("")},     \
    {prop::kStatusFlags, C::Required, W::ProgramOnly, S::Computed, false, kBits, None},   \
    {prop::kEventState, C::Required, W::ReadOnly, S::Stored, false, kEnum, Enum(0)},       \
    {prop::kReliability, C::Optional, W::ProgramOnly, S::Stored, false, kEnum, Enum(0)},   \
    {prop::kOutOfService, C::Required, W::Writable, S::Stored, false, kBool, Bool(false)}

// Marked as an array, so a client can ask for its length with index 0 or for single entries.
#define PROPERTY_LIST {prop::kPropertyList, C::Required, W::ReadOnly, S::Computed, true, 0, None}

// Inputs have no priority array. A workstation may set Present_Value only while Out_Of_Service is
// true; the program may do so at other times too.
constexpr PropertyDef kAnalogInput[] = {
    IDENTITY,
    {prop::kPresentValue, C::Required, W::WhenOutOfService, S::Stored, false, kReal, Real0},
    STATUS,
    {prop::kUnits, C::Required, W::Writable, S::Stored, false, kEnum, Enum(kNoUnits)},
    {prop::kCovIncrement, C::Optional, W::Writable, S::Stored, false, kReal, Real0},
    PROPERTY_LIST,
};

// The parameter is the conformance of Priority_Array and Relinquish_Default, the only difference
// between the two analog tables built from it. It decides whether these two appear under REQUIRED
// or OPTIONAL, not whether they can be read or commanded.
#define ANALOG_COMMANDABLE(conf)                                                               \
    IDENTITY,                                                                                  \
    {prop::kPresentValue, C::Required, W::Commanded, S::Stored, false, kReal, Real0},          \
    STATUS,                                                                                    \
    {prop::kUnits, C::Required, W::Writable, S::Stored, false, kEnum, Enum(kNoUnits)},         \
    {prop::kPriorityArray, conf, W::ReadOnly, S::Computed, true, 0, None},                     \
    {prop::kRelinquishDefault, conf, W::Writable, S::Stored, false, kReal, Real0},             \
    {prop::kCovIncrement, C::Optional, W::Writable, S::Stored, false, kReal, Real0},           \
    PROPERTY_LIST

constexpr PropertyDef kAnalogOutput[] = {ANALOG_COMMANDABLE(C::Required)};
constexpr PropertyDef kAnalogValue[] = {ANALOG_COMMANDABLE(C::Optional)};

#define BINARY_TEXTS                                                                            \
    {prop::kInactiveText, C::Optional, W::Writable, S::Stored, false, kText, Text("Inactive")}, \
    {prop::kActiveText, C::Optional, W::Writable, S::Stored, false, kText, Text("Active")}

// Present_Value and Polarity are enumerated, and the range check on writes limits both to 0 and 1.
constexpr PropertyDef kBinaryInput[] = {
    IDENTITY,
    {prop::kPresentValue, C::Required, W::WhenOutOfService, S::Stored, false, kEnum, Enum(0)},
    STATUS,
    {prop::kPolarity, C::Required, W::Writable, S::Stored, false, kEnum, Enum(0)},
    BINARY_TEXTS,
    PROPERTY_LIST,
};

constexpr PropertyDef kBinaryOutput[] = {
    IDENTITY,
    {prop::kPresentValue, C::Required, W::Commanded, S::Stored, false, kEnum, Enum(0)},
    STATUS,
    {prop::kPolarity, C::Required, W::Writable, S::Stored, false, kEnum, Enum(0)},
    BINARY_TEXTS,
    {prop::kPriorityArray, C::Required, W::ReadOnly, S::Computed, true, 0, None},
    {prop::kRelinquishDefault, C::Required, W::Writable, S::Stored, false, kEnum, Enum(0)},
    PROPERTY_LIST,
};

// Differs from the output table in having no Polarity and in listing the two command properties as
// optional.
constexpr PropertyDef kBinaryValue[] = {
    IDENTITY,
    {prop::kPresentValue, C::Required, W::Commanded, S::Stored, false, kEnum, Enum(0)},
    STATUS,
    BINARY_TEXTS,
    {prop::kPriorityArray, C::Optional, W::ReadOnly, S::Computed, true, 0, None},
    {prop::kRelinquishDefault, C::Optional, W::Writable, S::Stored, false, kEnum, Enum(0)},
    PROPERTY_LIST,
};

// The device's name, texts and APDU settings come from the device settings
// (editor, command line, device file); a workstation's write of them would
// not outlast the next start, so it is refused.
constexpr PropertyDef kDevice[] = {
    {prop::kObjectIdentifier, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kObjectName, C::Required, W::ProgramOnly, S::Computed, false, kText, None},
    {prop::kObjectType, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kSystemStatus, C::Required, W::ReadOnly, S::Stored, false, 0, Enum(0)},
    {prop::kVendorName, C::Required, W::ReadOnly, S::Stored, false, 0, Text(kVendorName)},
    {prop::kVendorIdentifier, C::Required, W::ReadOnly, S::Stored, false, 0, Uns(kVendorIdentifier)},
    {prop::kModelName, C::Required, W::ReadOnly, S::Stored, false, 0, Text(kModelName)},
    {prop::kFirmwareRevision, C::Required, W::ReadOnly, S::Stored, false, 0, Text(kFirmwareRevision)},
    {prop::kApplicationSoftwareVersion, C::Required, W::ReadOnly, S::Stored, false, 0,
     Text(kApplicationSoftwareVersion)},
    {prop::kLocation, C::Optional, W::ProgramOnly, S::Stored, false, kText, Text("")},
    {prop::kDescription, C::Optional, W::ProgramOnly, S::Stored, false, kText, Text("")},
    {prop::kProtocolVersion, C::Required, W::ReadOnly, S::Stored, false, 0, Uns(kProtocolVersion)},
    {prop::kProtocolRevision, C::Required, W::ReadOnly, S::Stored, false, 0, Uns(kProtocolRevision)},
    {prop::kProtocolServicesSupported, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kProtocolObjectTypesSupported, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kObjectList, C::Required, W::ReadOnly, S::Computed, true, 0, None},
    {prop::kMaxApduLengthAccepted, C::Required, W::ReadOnly, S::Stored, false, 0, Uns(kMaxApduIp)},
    {prop::kSegmentationSupported, C::Required, W::ReadOnly, S::Stored, false, 0, Enum(0)},
    {prop::kMaxSegmentsAccepted, C::Optional, W::ReadOnly, S::Stored, false, 0, Uns(kMaxSegmentsAccepted)},
    {prop::kLocalDate, C::Optional, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kLocalTime, C::Optional, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kUtcOffset, C::Optional, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kDaylightSavingsStatus, C::Optional, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kApduSegmentTimeout, C::Optional, W::ProgramOnly, S::Stored, false, kUns, Uns(2000)},
    {prop::kApduTimeout, C::Required, W::ProgramOnly, S::Stored, false, kUns, Uns(3000)},
    {prop::kNumberOfApduRetries, C::Required, W::ProgramOnly, S::Stored, false, kUns, Uns(3)},
    {prop::kDeviceAddressBinding, C::Required, W::ReadOnly, S::Stored, false, 0, EmptyList},
    {prop::kDatabaseRevision, C::Required, W::ReadOnly, S::Stored, false, 0, Uns(0)},
    PROPERTY_LIST,
    {prop::kHostedDevices, C::Hidden, W::ReadOnly, S::Computed, false, 0, None},
};

// Size and modification date are computed from the file on disk at each read, so they take no
// slot. A workstation can set the description, the name and the archive flag here; the rest is
// kept for the program or fixed.
constexpr PropertyDef kFile[] = {
    IDENTITY,
    {prop::kDescription, C::Optional, W::Writable, S::Stored, false, kText, Text("")},
    {prop::kFileType, C::Required, W::ProgramOnly, S::Stored, false, kText, Text("")},
    {prop::kFileSize, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kModificationDate, C::Required, W::ReadOnly, S::Computed, false, 0, None},
    {prop::kArchive, C::Required, W::Writable, S::Stored, false, kBool, Bool(false)},
    {prop::kReadOnly, C::Required, W::ProgramOnly, S::Stored, false, kBool, Bool(true)},
    {prop::kFileAccessMethod, C::Required, W::ReadOnly, S::Stored, false, 0, Enum(1)},
    PROPERTY_LIST,
};

#undef IDENTITY
#undef STATUS
#undef PROPERTY_LIST
#undef ANALOG_COMMANDABLE
#undef BINARY_TEXTS

// Runs at compile time. Positions are entered plus one, which leaves 0 free for identifiers the
// table does not have. An identifier may occur only once in a table: a second row would overwrite
// the first in defAt, whereas ScanPropertyDefs returns the first.
template <size_t N> constexpr PropertyIndex MakeIndex(const PropertyDef (&defs)[N]) {
    // Keeps the largest entry, i + 1, within the uint8_t it is cast to.
    static_assert(N < 255);
    PropertyIndex index;
    for (size_t i = 0; i < N; ++i) {
        // Identifiers beyond the index get no entry; ScanPropertyDefs and ScanStoredSlot find them
        // by going through the table.
        if (defs[i].id >= kIndexedPropertyIds)
            continue;
        index.defAt[defs[i].id] = static_cast<uint8_t>(i + 1);
        if (defs[i].source != Source::Stored)
            continue;
        // The slot is the number of stored properties with a smaller identifier, which is the
        // place sorting would give it. With stored identifiers 28, 36 and 85, two lie below 85, so
        // slotAt holds 3, meaning slot 2.
        size_t below = 0;
        for (size_t j = 0; j < N; ++j)
            if (defs[j].source == Source::Stored && defs[j].id < defs[i].id)
                ++below;
        index.slotAt[defs[i].id] = static_cast<uint8_t>(below + 1);
    }
    return index;
}

// Being constexpr, the indexes are ready before any code runs, so lookups do not depend on the
// order in which static objects are set up.
constexpr PropertyIndex kAnalogInputIndex = MakeIndex(kAnalogInput);
constexpr PropertyIndex kAnalogOutputIndex = MakeIndex(kAnalogOutput);
constexpr PropertyIndex kAnalogValueIndex = MakeIndex(kAnalogValue);
constexpr PropertyIndex kBinaryInputIndex = MakeIndex(kBinaryInput);
constexpr PropertyIndex kBinaryOutputIndex = MakeIndex(kBinaryOutput);
constexpr PropertyIndex kBinaryValueIndex = MakeIndex(kBinaryValue);
constexpr PropertyIndex kDeviceIndex = MakeIndex(kDevice);
constexpr PropertyIndex kFileIndex = MakeIndex(kFile);

// Each row holds the type number, its table, whether it is commandable, the type of its
// Present_Value (0 if it has none) and its index. Table and index must belong together, or lookups
// would land on the wrong rows. The enumerated Present_Value type is also what marks an object as
// binary in the range checks.
const ObjectTypeDef kTypes[] = {
    {object_type::kAnalogInput, kAnalogInput, false, kReal, &kAnalogInputIndex},
    {object_type::kAnalogOutput, kAnalogOutput, true, kReal, &kAnalogOutputIndex},
    {object_type::kAnalogValue, kAnalogValue, true, kReal, &kAnalogValueIndex},
    {object_type::kBinaryInput, kBinaryInput, false, kEnum, &kBinaryInputIndex},
    {object_type::kBinaryOutput, kBinaryOutput, true, kEnum, &kBinaryOutputIndex},
    {object_type::kBinaryValue, kBinaryValue, true, kEnum, &kBinaryValueIndex},
    {object_type::kDevice, kDevice, false, 0, &kDeviceIndex},
    {object_type::kFile, kFile, false, 0, &kFileIndex},
};

} // namespace

// Returns a pointer into the static table, valid for the life of the process, or null for a type
// that is not supported.
const ObjectTypeDef* FindTypeDef(uint32_t objectType) {
    for (const auto& t : kTypes)
        if (t.type == objectType)
            return &t;
    return nullptr;
}

// Linear search that works for every identifier, whatever its size; null means the type does not
// have the property.
const PropertyDef* ScanPropertyDefs(const ObjectTypeDef& def, uint32_t propertyId) {
    for (const auto& p : def.properties)
        if (p.id == propertyId)
            return &p;
    return nullptr;
}

std::span<const ObjectTypeDef> AllTypeDefs() { return kTypes; }

// Lists the stored identifiers of a type in slot order: position i in the span is the identifier
// kept in slot i. The lists for all types are built together on the first call, and C++ guarantees
// that concurrent first calls wait for that to finish.
std::span<const uint32_t> StoredPropertyIds(const ObjectTypeDef& def) {
    struct Layout {
        std::array<uint32_t, 32> ids{};
        size_t count = 0;
    };
    // Trivially destructible: usable until the very end of the process.
    static const auto layouts = [] {
        std::array<Layout, std::size(kTypes)> all{};
        for (size_t t = 0; t < std::size(kTypes); ++t) {
            Layout& layout = all[t];
            for (const auto& p : kTypes[t].properties)
                if (p.source == Source::Stored) {
                    // Stops the process at the first call rather than writing past the array. The
                    // device has the most stored rows, 18, against room for 32.
                    if (layout.count == layout.ids.size())
                        std::abort(); // the tables above outgrew the layout
                    layout.ids[layout.count++] = p.id;
                }
            // Sorts only the filled part; the unused zeros behind it would otherwise move to the
            // front. The ascending order must stay in step with the counting in MakeIndex.
            std::sort(layout.ids.begin(), layout.ids.begin() + static_cast<std::ptrdiff_t>(layout.count));
        }
        return all;
    }();
    // The position comes from pointer subtraction, so def must refer to an element of kTypes
    // itself, as FindTypeDef and AllTypeDefs hand out. A copy of a definition would give a
    // meaningless index.
    const Layout& layout = layouts[static_cast<size_t>(&def - kTypes)];
    return {layout.ids.data(), layout.count};
}

// Returns the slot counted from 0, or -1 if the property is computed or absent. The slotAt entry
// for the same property is one higher.
int ScanStoredSlot(const ObjectTypeDef& def, uint32_t propertyId) {
    const std::span<const uint32_t> ids = StoredPropertyIds(def);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == propertyId)
            return static_cast<int>(i);
    return -1;
}

} // namespace stavik
