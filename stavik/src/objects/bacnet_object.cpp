#include "objects/bacnet_object.h"

#include <algorithm>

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

BacnetObject::BacnetObject(const ObjectTypeDef& def, uint32_t instance, std::string name)
    : def_(&def), instance_(instance), name_(std::move(name)) {
    size_t stored = 0;
    for (const auto& p : def.properties)
        if (p.source == Source::Stored)
            ++stored;
    props_.reserve(stored);
    for (const auto& p : def.properties)
        if (p.source == Source::Stored)
            props_.emplace_back(p.id, InitialValue(p.initial));
    std::sort(props_.begin(), props_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

const Value* BacnetObject::find(uint32_t id) const {
    auto it = std::lower_bound(props_.begin(), props_.end(), id,
                               [](const auto& p, uint32_t key) { return p.first < key; });
    return it != props_.end() && it->first == id ? &it->second : nullptr;
}

Value* BacnetObject::find(uint32_t id) {
    return const_cast<Value*>(static_cast<const BacnetObject*>(this)->find(id));
}

std::vector<std::pair<uint32_t, Value>>::iterator BacnetObject::slotOf(uint32_t id) {
    return std::lower_bound(props_.begin(), props_.end(), id, [](const auto& p, uint32_t key) { return p.first < key; });
}

bool BacnetObject::set(uint32_t id, Value value) {
    auto it = slotOf(id);
    if (it != props_.end() && it->first == id) {
        if (it->second == value)
            return false;
        it->second = std::move(value);
        return true;
    }
    props_.emplace(it, id, std::move(value));
    return true;
}

bool BacnetObject::assign(uint32_t id, const BACnetData& value, bool& changed) {
    auto it = slotOf(id);
    const bool present = it != props_.end() && it->first == id;
    changed = !present || !ValuesEqual(it->second.raw(), value);
    if (!changed)
        return true;
    Value copy(value);
    if (copy.tag() != value.tag)
        return false;
    if (present)
        it->second = std::move(copy);
    else
        props_.emplace(it, id, std::move(copy));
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
