/*
 * Answers reads and writes of BACnet object properties, driven by the row each property has in its
 * type's table: source, write rule, value type and array flag. A read takes the value stored in
 * the object or has Compute build it on the spot from the database, the clock or the file system,
 * then cuts out one array element if asked. EncodePropertyValue shortens this path where it can
 * and otherwise goes through ReadPropertyValue. A write passes permission checks first, then
 * index, type and range checks, before it touches the object, and reports its effect in a
 * WriteOutcome that is reset at the start of the call.
 */
#include "objects/property_access.h"

#include <sys/stat.h>

#include <cmath>
#include <ctime>

#include "codec/value_codec.h"

namespace stavik {

namespace {

// Both ServicesSupported and SupportedServiceBits draw on this one table, so the property a client
// reads and the span handed to other code cannot differ.
constexpr unsigned kServiceBits[] = {
    service_bit::kConfirmedCovNotification, service_bit::kSubscribeCov, service_bit::kAtomicReadFile,
    service_bit::kAtomicWriteFile, service_bit::kReadProperty, service_bit::kReadPropertyMultiple,
    service_bit::kWriteProperty, service_bit::kWritePropertyMultiple, service_bit::kDeviceCommunicationControl,
    service_bit::kReinitializeDevice, service_bit::kIAm, service_bit::kIHave,
    service_bit::kUnconfirmedCovNotification, service_bit::kTimeSynchronization, service_bit::kWhoHas,
    service_bit::kWhoIs, service_bit::kUtcTimeSynchronization, service_bit::kSubscribeCovProperty,
};

// Uses the database's clock rather than the system's directly, so that every date and time
// property follows db.now(). localtime_r fills a caller's buffer and so avoids the shared one of
// localtime.
struct tm LocalTm(const ObjectDatabase& db) {
    const std::time_t t = std::chrono::system_clock::to_time_t(db.now());
    struct tm local{};
    localtime_r(&t, &local);
    return local;
}

Value LocalDate(const ObjectDatabase& db) {
    const struct tm l = LocalTm(db);
    // BACnet counts years from 1900, as tm_year does, so 2024 goes out as 124. Months need one
    // added, and Sunday, 0 in tm_wday, becomes 7 because BACnet weeks run from Monday = 1.
    return Value::Date(BACnetDate{static_cast<uint8_t>(l.tm_year), static_cast<uint8_t>(l.tm_mon + 1),
                                  static_cast<uint8_t>(l.tm_mday),
                                  static_cast<uint8_t>(l.tm_wday == 0 ? 7 : l.tm_wday)});
}

Value LocalTime(const ObjectDatabase& db) {
    const auto now = db.now();
    const struct tm l = LocalTm(db);
    // Only the part below one second is kept; the division by 10 below turns it into hundredths,
    // so 987 ms becomes 98.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return Value::Time(BACnetTime{static_cast<uint8_t>(l.tm_hour), static_cast<uint8_t>(l.tm_min),
                                  static_cast<uint8_t>(l.tm_sec), static_cast<uint8_t>(ms / 10)});
}

// Minutes from local standard time to UTC (positive west of Greenwich).
Value UtcOffset(const ObjectDatabase& db) {
    const struct tm l = LocalTm(db);
    // tm_gmtoff counts seconds east of Greenwich and includes daylight saving time, so that hour
    // is taken off first and the sign is turned. Central Europe in summer: 7200 - 3600 = 3600,
    // giving -60; New York in winter: -18000, giving 300.
    const long standard = l.tm_gmtoff - (l.tm_isdst > 0 ? 3600 : 0);
    return Value::Signed(static_cast<int32_t>(-standard / 60));
}

// Builds the four flags afresh at each read. Bit 0 of the mask is in-alarm, bit 1 fault, bit 2
// overridden and bit 3 out-of-service, so an object that is faulty and out of service gives 2 + 8
// = 10.
Value StatusFlags(const BacnetObject& o) {
    const Value* es = o.find(prop::kEventState);
    // A missing or wrongly typed Event_State counts as normal; any state other than 0 counts as an
    // alarm.
    const bool inAlarm = es && es->tag() == STAVIK_TYPE_ENUMERATED && es->raw().u.enumerated != 0;
    uint64_t mask = 0;
    if (inAlarm)
        mask |= 1;
    if (o.reliability() != 0)
        mask |= 2;
    // The program sets overridden (a value overridden where it comes from);
    // in-alarm, fault and out-of-service follow the object's own properties.
    const Value* set = o.find(prop::kStatusFlags);
    // Bit strings hold their first bit in the top bit of byte 0, so 0x20 is bit 2, overridden. The
    // length test comes first because a shorter string does not carry that bit.
    if (set && set->tag() == STAVIK_TYPE_BIT_STRING && set->raw().u.bits.bits_used > 2 &&
        (set->raw().u.bits.bytes[0] & 0x20))
        mask |= 4;
    if (o.outOfService())
        mask |= 8;
    return Value::Bits(4, mask);
}

// An object without slots yields sixteen NULLs, and asking through slotsIfAny means that a read
// needs no slots to be there.
Value PriorityArray(const BacnetObject& o) {
    Value list = Value::List(STAVIK_TYPE_PRIORITY_ARRAY);
    // the list starts with 16 NULL slots; commanded slots replace them
    if (const PrioritySlots* slots = o.slotsIfAny()) {
        for (size_t i = 0; i < slots->size(); ++i) {
            BACnetData* element = stavik_get_element_from_bacnet_array(&list.raw(), static_cast<int>(i));
            // An empty slot is one without a command, so the NULL already in the list is left to
            // stand for it. Slot i holds priority i + 1.
            if (element && !(*slots)[i].empty()) {
                stavik_ClearBACnetDataType(element);
                stavik_access_BACnetData(element, &(*slots)[i].raw(), -1, 1);
            }
        }
    }
    return list;
}

// Fills the list's storage directly with one allocation for all ids instead of appending one by
// one. Each id packs type and instance into 32 bits, which are split again here.
Value ObjectIdList(const std::vector<uint32_t>& ids) {
    Value list = Value::List(STAVIK_TYPE_LIST_OBJECT_ID);
    BACnetList& l = list.raw().u.list;
    if (!ids.empty()) {
        l.elements = static_cast<BACnetData*>(stavik_malloc(sizeof(BACnetData) * ids.size()));
        // When memory runs out the result is an empty Value, not a list with no elements.
        if (!l.elements)
            return Value();
        l.capacity = static_cast<uint32_t>(ids.size());
        for (uint32_t id : ids) {
            // count grows together with the element being filled, while capacity was set to the
            // full size beforehand.
            BACnetData& e = l.elements[l.count++];
            e.tag = STAVIK_TYPE_OBJECT_ID;
            e.u.object_id = {codec::ObjectIdType(id), codec::ObjectIdInstance(id)};
        }
    }
    return list;
}

// Follows the order of the type's table and leaves out hidden rows, because SelectProperties does
// both.
Value PropertyList(const BacnetObject& o) {
    std::vector<uint32_t> ids;
    SelectProperties(o, Selection::PropertyList, ids);
    Value list = Value::List(STAVIK_TYPE_LIST_ENUMERATED);
    for (uint32_t id : ids)
        list.append(Value::Enumerated(id));
    return list;
}

Value ServicesSupported() {
    return Value::BitsFromList(service_bit::kCount, kServiceBits, std::size(kServiceBits));
}

// The object type number is itself the bit number, so a type added to the type tables shows up
// here without further change.
Value ObjectTypesSupported() {
    std::vector<unsigned> bits;
    for (const auto& t : AllTypeDefs())
        bits.push_back(t.type);
    return Value::BitsFromList(object_type::kSupportedBitCount, bits.data(), bits.size());
}

// Asks the file system at each read, so the size follows changes to the file. An object without a
// path, or a file that cannot be examined, reads as 0 and not as an error.
Value FileSize(const BacnetObject& o) {
    struct stat st{};
    if (o.filePath().empty() || ::stat(o.filePath().c_str(), &st) != 0)
        return Value::Unsigned(0);
    // The property is a 32-bit unsigned here, so larger files are held at the maximum:
    // 5,000,000,000 bytes reads as 4,294,967,295 instead of wrapping round.
    return Value::Unsigned(st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size));
}

Value ModificationDate(const BacnetObject& o) {
    struct stat st{};
    Value v;
    v.raw().tag = STAVIK_TYPE_DATETIME;
    auto& dt = v.raw().u.datetime;
    // 255 in each octet means "unspecified" in BACnet. These values stand unless the file can be
    // examined below, so the read succeeds even without a file.
    dt.date = BACnetDate{255, 255, 255, 255};
    dt.time = BACnetTime{255, 255, 255, 255};
    if (!o.filePath().empty() && ::stat(o.filePath().c_str(), &st) == 0) {
        struct tm l{};
        const std::time_t t = st.st_mtime;
        localtime_r(&t, &l);
        dt.date = BACnetDate{static_cast<uint8_t>(l.tm_year), static_cast<uint8_t>(l.tm_mon + 1),
                             static_cast<uint8_t>(l.tm_mday), static_cast<uint8_t>(l.tm_wday == 0 ? 7 : l.tm_wday)};
        dt.time = BACnetTime{static_cast<uint8_t>(l.tm_hour), static_cast<uint8_t>(l.tm_min),
                             static_cast<uint8_t>(l.tm_sec), 0};
    }
    return v;
}

// Computed properties: one entry per identifier.
bool Compute(const ObjectDatabase& db, const BacnetObject& o, uint32_t id, Value& out) {
    switch (id) {
    case prop::kObjectIdentifier: out = Value::ObjectId(o.type(), o.instance()); return true;
    case prop::kObjectName: out = Value::Text(o.name()); return true;
    case prop::kObjectType: out = Value::Enumerated(o.type()); return true;
    case prop::kStatusFlags: out = StatusFlags(o); return true;
    case prop::kPriorityArray: out = PriorityArray(o); return true;
    case prop::kPropertyList: out = PropertyList(o); return true;
    case prop::kObjectList: out = ObjectIdList(db.objectList()); return true;
    case prop::kProtocolServicesSupported: out = ServicesSupported(); return true;
    case prop::kProtocolObjectTypesSupported: out = ObjectTypesSupported(); return true;
    case prop::kLocalDate: out = LocalDate(db); return true;
    case prop::kLocalTime: out = LocalTime(db); return true;
    case prop::kUtcOffset: out = UtcOffset(db); return true;
    // tm_isdst is negative when the state is not known; that counts as false here.
    case prop::kDaylightSavingsStatus: out = Value::Boolean(LocalTm(db).tm_isdst > 0); return true;
    case prop::kFileSize: out = FileSize(o); return true;
    case prop::kModificationDate: out = ModificationDate(o); return true;
    case prop::kHostedDevices: out = Value::List(STAVIK_TYPE_LIST_OBJECT_ID); return true;
    default: return false;
    }
}

// Gives 0 for a value that is no list, which makes every element index from 1 upwards invalid for
// it.
uint32_t ElementCount(const Value& v) { return stavik_is_list_type(v.tag()) ? v.raw().u.list.count : 0; }

} // namespace

void SelectProperties(const BacnetObject& object, Selection which, std::vector<uint32_t>& out) {
    out.clear();
    for (const auto& p : object.def().properties) {
        // Hidden rows stay readable by their identifier but appear in none of the selections, ALL
        // included.
        if (p.conformance == Conformance::Hidden)
            continue;
        switch (which) {
        case Selection::All: out.push_back(p.id); break;
        case Selection::Required:
            if (p.conformance == Conformance::Required)
                out.push_back(p.id);
            break;
        case Selection::Optional:
            if (p.conformance == Conformance::Optional)
                out.push_back(p.id);
            break;
        case Selection::PropertyList:
            if (p.id != prop::kObjectIdentifier && p.id != prop::kObjectName && p.id != prop::kObjectType &&
                p.id != prop::kPropertyList)
                out.push_back(p.id);
            break;
        }
    }
}

std::span<const unsigned> SupportedServiceBits() { return kServiceBits; }

// out is assigned only on success; on an error the caller's value is left as it was.
PropertyResult ReadPropertyValue(const ObjectDatabase& db, const BacnetObject& object, uint32_t propertyId,
                                 int32_t arrayIndex, Value& out) {
    const PropertyDef* def = FindPropertyDef(object.def(), propertyId);
    if (!def)
        return errors::kUnknownProperty;
    // Checked before anything is computed, so even index 0 is refused for a property that is not
    // an array.
    if (arrayIndex != kWholeProperty && !def->array)
        return errors::kNotAnArray;
    Value whole;
    if (def->source == Source::Computed) {
        if (!Compute(db, object, propertyId, whole))
            return errors::kUnknownProperty;
    } else {
        const Value* stored = object.find(propertyId);
        if (!stored)
            return errors::kUnknownProperty;
        // A whole stored value is copied straight to the caller, without the detour through a
        // temporary.
        if (arrayIndex == kWholeProperty) {
            out = *stored;
            return std::nullopt;
        }
        whole = *stored;
    }
    if (arrayIndex == kWholeProperty) {
        out = std::move(whole);
        return std::nullopt;
    }
    const uint32_t count = ElementCount(whole);
    if (arrayIndex == 0) {
        out = Value::Unsigned(count);
        return std::nullopt;
    }
    // Indexes run from 1 to count. The negative test must come before the cast, which would turn
    // -2 into a huge unsigned number.
    if (arrayIndex < 0 || static_cast<uint32_t>(arrayIndex) > count)
        return errors::kInvalidArrayIndex;
    // The list counts from 0, so array index 3 is elements[2].
    out = Value(whole.raw().u.list.elements[arrayIndex - 1]);
    return std::nullopt;
}

PropertyResult EncodePropertyValue(const ObjectDatabase& db, const BacnetObject& object, uint32_t propertyId,
                                   int32_t arrayIndex, codec::Writer& w) {
    // Fast paths: stored scalars and Object_List, which can be long.
    if (arrayIndex == kWholeProperty) {
        if (const Value* stored = object.find(propertyId)) {
            const size_t mark = w.bytes().size();
            if (codec::EncodeValue(w, stored->raw()))
                return std::nullopt;
            // A failed encoding may have left some bytes behind. Cutting back to the mark removes
            // them, and the slower path below starts from a clean position.
            w.bytes().resize(mark);
        }
    }
    // Only the device has this property; for other types the request falls through to
    // ReadPropertyValue, whose table lookup refuses it. Writing the ids directly saves building a
    // list Value first.
    if (propertyId == prop::kObjectList && object.type() == object_type::kDevice) {
        const auto& ids = db.objectList();
        if (arrayIndex == kWholeProperty) {
            for (uint32_t id : ids)
                w.appObjectId(codec::ObjectIdType(id), codec::ObjectIdInstance(id));
        } else if (arrayIndex == 0) {
            w.appUnsigned(static_cast<uint32_t>(ids.size()));
        } else if (arrayIndex > 0 && static_cast<size_t>(arrayIndex) <= ids.size()) {
            const uint32_t id = ids[arrayIndex - 1];
            w.appObjectId(codec::ObjectIdType(id), codec::ObjectIdInstance(id));
        } else {
            return errors::kInvalidArrayIndex;
        }
        return std::nullopt;
    }
    Value v;
    if (auto err = ReadPropertyValue(db, object, propertyId, arrayIndex, v))
        return err;
    const size_t mark = w.bytes().size();
    if (!codec::EncodeValue(w, v.raw())) {
        // Keeps the promise that an error leaves the writer as it was, including whatever the
        // caller had written before this property.
        w.bytes().resize(mark);
        return PropertyError{ErrorClass::Property, error_code::kOther};
    }
    return std::nullopt;
}

namespace {

bool IsBinaryState(uint32_t propertyId, const BacnetObject& o) {
    return (propertyId == prop::kPresentValue || propertyId == prop::kRelinquishDefault ||
            propertyId == prop::kPolarity) &&
           o.def().presentValueType == STAVIK_TYPE_ENUMERATED;
}

// Cheap test that lets most writes skip the checks below.
bool MayBeOutOfRange(const BacnetObject& o, uint32_t propertyId, const BACnetData& v) {
    if (v.tag == STAVIK_TYPE_REAL && !std::isfinite(v.u.real))
        return true;
    switch (propertyId) {
    case prop::kPolarity:
    case prop::kCovIncrement:
    case prop::kApduTimeout:
    case prop::kApduSegmentTimeout:
    case prop::kNumberOfApduRetries: return true;
    case prop::kPresentValue:
    case prop::kRelinquishDefault: return o.def().presentValueType == STAVIK_TYPE_ENUMERATED;
    default: return false;
    }
}

// A Present_Value that is no number is refused from workstations; the
// program's own (an OPC value) is shown as it is.
PropertyResult CheckRange(const BacnetObject& o, uint32_t propertyId, const BACnetData& v, bool network) {
    if (!MayBeOutOfRange(o, propertyId, v))
        return std::nullopt;
    if (IsBinaryState(propertyId, o) || propertyId == prop::kPolarity)
        return v.u.enumerated <= 1 ? PropertyResult{} : errors::kValueOutOfRange;
    // From the program only Present_Value may be infinite or NaN; a Relinquish_Default or COV
    // increment of that kind is refused from either origin.
    if (v.tag == STAVIK_TYPE_REAL && !std::isfinite(v.u.real) && (network || propertyId != prop::kPresentValue))
        return errors::kValueOutOfRange;
    if (propertyId == prop::kCovIncrement && !(v.u.real >= 0.0f))
        return errors::kValueOutOfRange;
    if ((propertyId == prop::kApduTimeout || propertyId == prop::kApduSegmentTimeout) &&
        (v.u.unsigned_value < STAVIK_APDU_TIMEOUT_MIN || v.u.unsigned_value > STAVIK_APDU_TIMEOUT_MAX))
        return errors::kValueOutOfRange;
    if (propertyId == prop::kNumberOfApduRetries && v.u.unsigned_value > STAVIK_APDU_RETRIES_MAX)
        return errors::kValueOutOfRange;
    return std::nullopt;
}

// Writes one code point in one to four bytes: U+00E9 becomes C3 A9 and U+20AC becomes E2 82 AC.
// The caller must rule out surrogates and values above 10FFFF; there is no check here.
void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The text of a character string in UTF-8, whatever set it came in, so that
// names are compared as text; none for a set this device cannot read.
std::optional<std::string> Utf8Text(const BACnetCharacterString& s) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data);
    const uint32_t stored = s.data ? s.length : 0;
    // the stored form ends in one zero that its length counts (a last zero of the text merges with it)
    const uint32_t n = stored > 0 && bytes[stored - 1] == 0 ? stored - 1 : stored;
    std::string out;
    switch (s.charset) {
    case 0: // ANSI X3.4 / UTF-8
        return std::string(s.data ? s.data : "", n);
    case 5: // ISO 8859-1
        for (uint32_t i = 0; i < n; ++i)
            AppendUtf8(out, bytes[i]);
        return out;
    case 4: // UCS-2, big-endian
    case 3: { // UCS-4, big-endian
        const uint32_t width = s.charset == 4 ? 2 : 4;
        // If the text's own last byte was zero, stripping the closing zero took one byte too many,
        // and this gives it back. UCS-2 U+0100 is stored as 01 00: n is 1, not a multiple of 2, so
        // units becomes 2. U+0041 is stored as 00 41 00: n is 2 and stays so.
        const uint32_t units = n % width == 0 ? n : n + 1 <= stored ? n + 1 : n;
        if (units % width != 0)
            return std::nullopt;
        for (uint32_t i = 0; i < units; i += width) {
            uint32_t c = 0;
            for (uint32_t k = 0; k < width; ++k)
                c = c << 8 | bytes[i + k];
            // Surrogates are no characters in UCS-2, so pairs of them are refused rather than
            // joined.
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
                return std::nullopt;
            AppendUtf8(out, c);
        }
        return out;
    }
    default: return std::nullopt;
    }
}

// The rarer writes, kept apart so that the common one stays short.
[[gnu::noinline]] PropertyResult WriteObjectName(ObjectDatabase& db, BacnetObject& object, const BACnetData& value,
                                                 WriteOutcome& outcome) {
    if (value.tag != STAVIK_TYPE_CHARACTER_STRING)
        return errors::kInvalidDataType;
    const std::optional<std::string> text = Utf8Text(value.u.string);
    if (!text)
        return PropertyError{ErrorClass::Property, error_code::kCharacterSetNotSupported};
    const std::string& name = *text;
    // A copy, taken before the rename, because the comparison below needs the old name. Writing
    // the same name again succeeds but neither reports a change nor raises the database revision.
    const std::string before(object.name());
    switch (db.rename(object, name)) {
    case CreateStatus::DuplicateName: return errors::kDuplicateName;
    case CreateStatus::InvalidName: return errors::kValueOutOfRange;
    default: break;
    }
    outcome.renamed = outcome.changed = before != object.name();
    if (outcome.renamed) // a name is part of the device's database
        db.bumpDatabaseRevision();
    return std::nullopt;
}

// Puts the value into its priority slot, or empties the slot for NULL, and then resolves
// Present_Value anew. A write at priority 10 while priority 8 is in force is thus kept but may
// leave outcome.changed false, while outcome.presentValue is filled in either case.
[[gnu::noinline]] PropertyResult WriteCommanded(BacnetObject& object, const BACnetData& value, uint8_t priority,
                                                WriteOutcome& outcome) {
    const uint8_t level = priority == 0 ? 16 : priority;
    if (level < 1 || level > 16)
        return errors::kValueOutOfRange;
    // Applies to NULL as well: level 6 can be neither commanded nor relinquished through this
    // path.
    if (level == 6) // reserved for minimum on/off time
        return errors::kWriteAccessDenied;
    PrioritySlots& slots = object.slots();
    slots[level - 1] = value.tag == STAVIK_TYPE_NULL ? Value() : Value(value);
    outcome.presentValue = object.resolvedPresentValue();
    outcome.changed = object.set(prop::kPresentValue, outcome.presentValue);
    return std::nullopt;
}

// With no command in force a new Relinquish_Default is the present value.
[[gnu::noinline]] void FollowRelinquishDefault(BacnetObject& object, WriteOutcome& outcome) {
    Value resolved = object.resolvedPresentValue();
    // changed is only ever raised here, never cleared, since the caller has already recorded
    // whether Relinquish_Default itself changed.
    if (object.set(prop::kPresentValue, resolved)) {
        outcome.presentValue = std::move(resolved);
        outcome.changed = true;
    }
}

[[gnu::noinline]] void ClearPresentValue(WriteOutcome& outcome) { outcome.presentValue = Value(); }

} // namespace

PropertyResult WritePropertyValue(ObjectDatabase& db, BacnetObject& object, uint32_t propertyId, int32_t arrayIndex,
                                  const BACnetData& value, uint8_t priority, WriteOrigin origin,
                                  WriteOutcome& outcome) {
    // Callers may reuse one outcome for several writes; resetting it first keeps an early error
    // return from showing the result of the previous write.
    outcome.changed = outcome.renamed = false;
    if (!outcome.presentValue.empty())
        ClearPresentValue(outcome);
    const PropertyDef* def = FindPropertyDef(object.def(), propertyId);
    if (!def)
        return errors::kUnknownProperty;
    const bool network = origin == WriteOrigin::Network;
    // The rules restrict the network more than the program: ReadOnly stops both, ProgramOnly stops
    // the network, and WhenOutOfService lets a workstation set an input only while the object is
    // out of service.
    switch (def->write) {
    case WriteRule::ReadOnly: return errors::kWriteAccessDenied;
    case WriteRule::ProgramOnly:
        if (network)
            return errors::kWriteAccessDenied;
        break;
    case WriteRule::WhenOutOfService:
        if (network && !object.outOfService())
            return errors::kWriteAccessDenied;
        break;
    default: break;
    }
    // Out of service, Present_Value is decoupled from the application's refusal.
    if (network && !(propertyId == prop::kPresentValue && object.outOfService()))
        if (const PropertyError* refused = db.networkWriteRefusal(object, propertyId))
            return *refused;
    // Single elements cannot be written; the error only tells whether the property is an array at
    // all.
    if (arrayIndex != kWholeProperty)
        return def->array ? errors::kWriteAccessDenied : errors::kNotAnArray;
    // Comes before the type check because the name is a computed property: it changes through the
    // database's rename, not through assign.
    if (propertyId == prop::kObjectName)
        return WriteObjectName(db, object, value, outcome);

    // The program's write to a commandable Present_Value does not go through the slots: it is
    // assigned directly and its priority is not looked at. NULL is likewise accepted only from the
    // network, as a relinquish.
    const bool commanded = def->write == WriteRule::Commanded && network;
    if (commanded && value.tag == STAVIK_TYPE_NULL) {
        // relinquish
    } else if (def->valueType != 0 && value.tag != def->valueType) {
        return errors::kInvalidDataType;
    } else if (auto err = CheckRange(object, propertyId, value, network)) {
        return err;
    }
    if (commanded)
        return WriteCommanded(object, value, priority, outcome);
    if (!object.assign(*def, value, outcome.changed))
        return PropertyError{ErrorClass::Resources, error_code::kOther};
    // Writes by the program leave outcome.presentValue empty; only network writes report the
    // resulting Present_Value.
    if (network) {
        if (propertyId == prop::kPresentValue)
            outcome.presentValue = Value(value);
        else if (propertyId == prop::kRelinquishDefault && object.def().commandable)
            FollowRelinquishDefault(object, outcome);
    }
    return std::nullopt;
}

} // namespace stavik
