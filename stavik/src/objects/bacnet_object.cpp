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

BacnetObject::BacnetObject(const ObjectTypeDef& def, uint32_t instance, std::string_view name)
    : def_(&def), instance_(instance) {
    setName(name);
    const std::span<const uint32_t> ids = StoredPropertyIds(def);
    values_ = static_cast<Value*>(::operator new(sizeof(Value) * ids.size()));
    size_t made = 0;
    try {
        for (; made < ids.size(); ++made)
            new (&values_[made]) Value(InitialValue(FindPropertyDef(def, ids[made])->initial));
    } catch (...) {
        for (size_t i = 0; i < made; ++i)
            values_[i].~Value();
        ::operator delete(values_);
        throw;
    }
}

void BacnetObject::setName(std::string_view name) {
    auto text = std::make_unique_for_overwrite<char[]>(name.size());
    std::memcpy(text.get(), name.data(), name.size());
    name_ = std::move(text);
    nameLength_ = static_cast<uint32_t>(name.size());
}

BacnetObject::~BacnetObject() {
    const size_t count = StoredPropertyIds(*def_).size();
    for (size_t i = 0; i < count; ++i)
        values_[i].~Value();
    ::operator delete(values_);
}

const Value* BacnetObject::find(uint32_t id) const {
    const std::span<const uint32_t> ids = StoredPropertyIds(*def_);
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return &values_[i];
    if (!extras_)
        return nullptr;
    auto it = std::lower_bound(extras_->begin(), extras_->end(), id,
                               [](const auto& p, uint32_t key) { return p.first < key; });
    return it != extras_->end() && it->first == id ? &it->second : nullptr;
}

Value* BacnetObject::find(uint32_t id) {
    return const_cast<Value*>(static_cast<const BacnetObject*>(this)->find(id));
}

// The slot of a property the type does not store, made EMPTY when absent.
Value* BacnetObject::extraSlot(uint32_t id, bool& present) {
    if (!extras_)
        extras_ = std::make_unique<Extras>();
    auto it = std::lower_bound(extras_->begin(), extras_->end(), id,
                               [](const auto& p, uint32_t key) { return p.first < key; });
    present = it != extras_->end() && it->first == id;
    if (!present)
        it = extras_->emplace(it, id, Value());
    return &it->second;
}

bool BacnetObject::set(uint32_t id, Value value) {
    if (Value* stored = find(id)) {
        if (*stored == value)
            return false;
        *stored = std::move(value);
        return true;
    }
    bool present = false;
    *extraSlot(id, present) = std::move(value);
    return true;
}

bool BacnetObject::assign(uint32_t id, const BACnetData& value, bool& changed) {
    Value* stored = find(id);
    changed = !stored || !ValuesEqual(stored->raw(), value);
    if (!changed)
        return true;
    Value copy(value);
    if (copy.tag() != value.tag)
        return false;
    if (!stored) {
        bool present = false;
        stored = extraSlot(id, present);
    }
    *stored = std::move(copy);
    return true;
}

PrioritySlots& BacnetObject::slots() {
    if (!slots_)
        slots_ = std::make_unique<PrioritySlots>();
    return *slots_;
}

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
