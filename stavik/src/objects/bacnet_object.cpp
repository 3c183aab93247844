/*
 * Keeps an object's property values as differences from its type's defaults. find looks in the
 * object's own sorted stored_ list first, then falls back to a table of initial values built once
 * and shared by objects of a type. set and assign compare a new value with what find would return,
 * so writing a default to an untouched property stores nothing. Priority slots and the file path
 * are allocated when first needed.
 */
#include "objects/bacnet_object.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/bacnet_enums.h"

namespace stavik {

namespace {

Value InitialValue(const PropertyDefault& d) {
    switch (d.tag) {
    case STAVIK_TYPE_REAL: return Value::Real(d.real);
    case STAVIK_TYPE_ENUMERATED: return Value::Enumerated(d.number);
    case STAVIK_TYPE_UNSIGNED: return Value::Unsigned(d.number);
    case STAVIK_TYPE_BOOLEAN: return Value::Boolean(d.number != 0);
    case STAVIK_TYPE_CHARACTER_STRING: return Value::Text(d.text ? d.text : "");
    default: return Value::List(d.tag);
    }
}

} // namespace

// def must be an element of the AllTypeDefs table, not a copy, because its row is found by pointer
// distance from the table's start. Rows follow the order of StoredPropertyIds, which lets
// initialValue index them by StoredSlot.
std::span<const Value> InitialValues(const ObjectTypeDef& def) {
    // Never destroyed: objects may be read until the very end of the process.
    static const auto* values = [] {
        const std::span<const ObjectTypeDef> types = AllTypeDefs();
        auto* all = new std::vector<std::vector<Value>>(types.size());
        for (size_t t = 0; t < types.size(); ++t)
            for (uint32_t id : StoredPropertyIds(types[t]))
                (*all)[t].push_back(InitialValue(FindPropertyDef(types[t], id)->initial));
        return all;
    }();
    return (*values)[static_cast<size_t>(&def - AllTypeDefs().data())];
}

BacnetObject::BacnetObject(const ObjectTypeDef& def, uint32_t instance, std::string_view name)
    : def_(&def), instance_(instance) {
    setName(name);
}

BacnetObject::~BacnetObject() = default;

// The new buffer is filled before the old one is freed, so name may view the current name.
void BacnetObject::setName(std::string_view name) {
    auto text = std::make_unique_for_overwrite<char[]>(name.size());
    std::memcpy(text.get(), name.data(), name.size());
    name_ = std::move(text);
    nameLength_ = static_cast<uint32_t>(name.size());
}

const Value* BacnetObject::initialValue(uint32_t id) const {
    const int slot = StoredSlot(*def_, id);
    return slot < 0 ? nullptr : &InitialValues(*def_)[static_cast<size_t>(slot)];
}

const Value* BacnetObject::find(uint32_t id) const {
    auto it = const_cast<BacnetObject*>(this)->storedAt(id);
    if (it != stored_.end() && it->first == id)
        return &it->second;
    return initialValue(id);
}

// An entry stays once made: with an initial value of 0, setting 5 adds an entry, and setting 0
// again overwrites it and returns true.
bool BacnetObject::set(uint32_t id, Value value) {
    auto it = storedAt(id);
    if (it != stored_.end() && it->first == id) {
        if (it->second == value)
            return false;
        it->second = std::move(value);
        return true;
    }
    if (const Value* initial = initialValue(id); initial && *initial == value)
        return false;
    stored_.emplace(it, id, std::move(value));
    return true;
}

bool BacnetObject::assign(uint32_t id, const BACnetData& value, bool& changed) {
    auto it = storedAt(id);
    const bool present = it != stored_.end() && it->first == id;
    const Value* current = present ? &it->second : initialValue(id);
    changed = !current || !ValuesEqual(current->raw(), value);
    if (!changed)
        return true;
    Value copy(value);
    // A tag unlike the source's means the copy failed. Checking before stored_ is touched keeps
    // the old value, though changed is already true.
    if (copy.tag() != value.tag)
        return false;
    if (present)
        it->second = std::move(copy);
    else
        stored_.emplace(it, id, std::move(copy));
    return true;
}

PrioritySlots& BacnetObject::slots() {
    if (!slots_)
        slots_ = std::make_unique<PrioritySlots>();
    return *slots_;
}

// The lowest slot index wins: with slots 7 and 15 commanded, slot 7 is returned. Null slots are
// passed over like empty ones.
Value BacnetObject::resolvedPresentValue() const {
    if (slots_)
        for (const auto& slot : *slots_)
            if (!slot.empty() && !slot.isNull())
                return slot;
    const Value* fallback = find(prop::kRelinquishDefault);
    return fallback ? *fallback : Value();
}

bool BacnetObject::outOfService() const {
    const Value* v = find(prop::kOutOfService);
    return v && v->tag() == STAVIK_TYPE_BOOLEAN && v->raw().u.boolean;
}

uint32_t BacnetObject::reliability() const {
    const Value* v = find(prop::kReliability);
    return v && v->tag() == STAVIK_TYPE_ENUMERATED ? v->raw().u.enumerated : 0;
}

const std::string& BacnetObject::filePath() const {
    static const std::string none;
    return filePath_ ? *filePath_ : none;
}

void BacnetObject::setFilePath(std::string path) {
    if (path.empty())
        filePath_.reset();
    else if (filePath_)
        *filePath_ = std::move(path);
    else
        filePath_ = std::make_unique<std::string>(std::move(path));
}

} // namespace stavik
