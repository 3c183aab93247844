// Inline wrapper classes over the stack's plain data, shared by the program
// and the configuration library.
//
// Share counting: a wrapper that made its data holds a heap counter starting
// at 0.  A copy shares the data and adds 1; a release subtracts 1 while the
// counter is above 0 and otherwise frees the data (with the stack function of
// the class) and the counter.  Either way the released wrapper lets go of
// both pointers.  A wrapper without a counter is a view and never frees.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "stavik.h"

namespace bacnet {

inline constexpr int32_t kUnassignedInstance = 4194304;  // one above the largest instance
inline constexpr int32_t kDeviceType = 8;
inline constexpr int32_t kFileType = 10;
inline constexpr int32_t kInternalObjectsInstance = 1;
inline constexpr int32_t kLogObjectInstance = 2;
inline constexpr uint32_t kCharacterStringListType = STAVIK_TYPE_LIST_CHARACTER_STRING;
inline constexpr int kObjectRecordSize = 104;
inline constexpr int kPropertyValueSize = 112;
inline constexpr int kPointerElementSize = 4;
inline constexpr size_t kEventMessageSize = 2112;

namespace detail {

inline uint32_t* NewCounter() { return new uint32_t(0); }

inline void AddShare(uint32_t* counter) {
    if (counter) std::atomic_ref<uint32_t>(*counter).fetch_add(1);
}

// True when the caller held the last share and must free the data.
inline bool DropShare(uint32_t* counter) {
    std::atomic_ref<uint32_t> shares(*counter);
    uint32_t value = shares.load();
    while (value > 0) {
        if (shares.compare_exchange_weak(value, value - 1)) return false;
    }
    return true;
}

// The data pointer and share counter of a wrapper; Free releases the data
// when the last share goes.  A view has no counter.
template <typename T, void (*Free)(T*)>
class Shared {
public:
    Shared() = default;
    // Takes over data made by the caller (counter 0).
    explicit Shared(T* data) : m_data(data), m_count(data ? NewCounter() : nullptr) {}
    static Shared View(T* data) {
        Shared view;
        view.m_data = data;
        return view;
    }
    Shared(const Shared& other) : m_data(other.m_data), m_count(other.m_count) { AddShare(m_count); }
    Shared& operator=(const Shared& other) {
        if (this != &other) {
            Release();
            m_data = other.m_data;
            m_count = other.m_count;
            AddShare(m_count);
        }
        return *this;
    }
    ~Shared() { Release(); }

    void Release() {
        if (m_count && DropShare(m_count)) {
            Free(m_data);
            delete m_count;
        }
        m_data = nullptr;
        m_count = nullptr;
    }
    T* Get() const { return m_data; }
    bool Owns() const { return m_count != nullptr; }

private:
    T* m_data = nullptr;
    uint32_t* m_count = nullptr;
};

inline void FreeCharacterString(BACnetCharacterString* string) {
    stavik_ClearCharacterString(string);
    stavik_free(string);
}
inline void FreeData(BACnetData* data) {
    stavik_ClearBACnetDataType(data);
    stavik_free(data);
}
inline void FreeRecord(StavikObject* record) { stavik_object_free_ex(record); }

inline int Compare(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Sort key of a record: a Device record without an assigned instance counts
// as (4194304, 8, 4194304).
inline void SortKey(const StavikObject& record, int32_t& device, int32_t& instance) {
    device = record.device_instance;
    instance = record.object_instance;
    if (record.object_type == kDeviceType && (!record.properties || record.properties->instance_set == 0)) {
        device = kUnassignedInstance;
        instance = kUnassignedInstance;
    }
}

}  // namespace detail

// Object order of object tables; null sorts after any record.
inline int ObjectOrder(const void* a, const void* b) {
    if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
    const auto& x = *static_cast<const StavikObject*>(a);
    const auto& y = *static_cast<const StavikObject*>(b);
    int32_t xDevice, xInstance, yDevice, yInstance;
    detail::SortKey(x, xDevice, xInstance);
    detail::SortKey(y, yDevice, yInstance);
    if (int c = detail::Compare(xDevice, yDevice)) return c;
    if (int c = detail::Compare(x.object_type, y.object_type)) return c;
    return detail::Compare(xInstance, yInstance);
}

// Key order of index tables, whose elements are blocks holding one record pointer.
inline int RecordPointerOrder(const void* a, const void* b) {
    const StavikObject* x = a ? *static_cast<StavikObject* const*>(a) : nullptr;
    const StavikObject* y = b ? *static_cast<StavikObject* const*>(b) : nullptr;
    if (!x || !y) return x == y ? 0 : (x ? -1 : 1);
    if (int c = detail::Compare(x->device_instance, y->device_instance)) return c;
    if (int c = detail::Compare(x->object_type, y->object_type)) return c;
    return detail::Compare(x->object_instance, y->object_instance);
}

inline int PropertyValueOrder(const void* a, const void* b) {
    if (!a || !b) return a == b ? 0 : (a ? -1 : 1);
    const auto& x = *static_cast<const StavikPropertyValue*>(a);
    const auto& y = *static_cast<const StavikPropertyValue*>(b);
    if (int c = detail::Compare(x.kind, y.kind)) return c;
    if (int c = detail::Compare(x.device_instance, y.device_instance)) return c;
    if (int c = detail::Compare(x.object_type, y.object_type)) return c;
    if (int c = detail::Compare(x.object_instance, y.object_instance)) return c;
    if (int c = detail::Compare(x.property_id, y.property_id)) return c;
    return detail::Compare(x.array_index, y.array_index);
}

// The fields of a new list element (array index -1: the whole property).
inline void InitPropertyValue(StavikPropertyValue& element, int32_t device, int32_t type, int32_t instance,
                              int32_t property, int32_t arrayIndex) {
    element.object_type = type;
    element.object_instance = instance;
    element.property_id = property;
    element.array_index = arrayIndex;
    element.kind = 8;
    element.device_instance = device;
    element.error = STAVIK_PV_NOT_DONE;
    element.mode = 3;
    element.retries = 5;
    element.timeout_ms = 600;
    element.increment = 0.1f;
}

inline void ReleasePropertyValue(void* element) {
    if (!element) return;
    auto* value = static_cast<StavikPropertyValue*>(element);
    stavik_ClearBACnetDataType(&value->value);
    stavik_ClearBACnetDataType(&value->value2);
    stavik_free(element);
}

}  // namespace bacnet

// A heap copy of a text (with its terminating zero).
class CByteBuffer {
public:
    explicit CByteBuffer(const char* text) {
        if (!text) return;
        m_size = std::strlen(text) + 1;
        m_data = new char[m_size];
        std::memcpy(m_data, text, m_size);
    }
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;
    virtual ~CByteBuffer() { delete[] m_data; }

    const char* Data() const { return m_data; }
    size_t Size() const { return m_size; }  // counting the zero; 0 for a null text

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

// One character string: owned (zeroed block) or a view.
class CBACnetCharacterString {
public:
    CBACnetCharacterString()
        : m_string(static_cast<BACnetCharacterString*>(stavik_malloc(sizeof(BACnetCharacterString)))) {}
    static CBACnetCharacterString View(BACnetCharacterString* string) { return CBACnetCharacterString(string); }

    void Release() { m_string.Release(); }

    BACnetCharacterString* Get() const { return m_string.Get(); }
    bool Empty() const { return Get() == nullptr; }

    // Replaces the string by a copy of text; a null text only clears it.
    int Set(const char* text, uint8_t charset = 0) {
        BACnetCharacterString* target = Get();
        if (!target) return -1;
        stavik_ClearCharacterString(target);
        if (!text) return 0;
        BACnetData source{};
        source.tag = STAVIK_TYPE_CHARACTER_STRING;
        source.u.string.charset = charset;
        source.u.string.data = const_cast<char*>(text);
        source.u.string.length = static_cast<uint32_t>(std::strlen(text) + 1);
        BACnetData copy{};
        const int result = stavik_access_string(&copy, &source, 1);
        if (result != 0 || source.tag != STAVIK_TYPE_CHARACTER_STRING) return -1;
        *target = copy.u.string;
        return 0;
    }

    // The readable text, or null: charsets 0 and 5 as they are, charset 1
    // after its two code-page bytes.
    const char* Text() const { return TextOf(Get()); }
    static const char* TextOf(const BACnetCharacterString* string) {
        if (!string || !string->data) return nullptr;
        if (string->charset == 0 || string->charset == 5) return string->data;
        if (string->charset == 1) return string->length > 2 ? string->data + 2 : nullptr;
        return nullptr;
    }

private:
    using Data = bacnet::detail::Shared<BACnetCharacterString, bacnet::detail::FreeCharacterString>;
    explicit CBACnetCharacterString(BACnetCharacterString* view) : m_string(Data::View(view)) {}
    Data m_string;
};

// One 24-byte stack value: owned (zeroed block) or a view.
class CBACnetData {
public:
    CBACnetData() : m_value(static_cast<BACnetData*>(stavik_malloc(sizeof(BACnetData)))) {}
    explicit CBACnetData(BACnetData* view) : m_value(Value::View(view)) {}
    virtual ~CBACnetData() = default;

    void Release() { m_value.Release(); }

    BACnetData* Get() const { return m_value.Get(); }

    // Element count of a list of the type; an EMPTY value is made that type
    // first.  -1 for another type or a type that is no list.
    int ElementCount(uint32_t type) {
        if (TypeCheck(type) != 0) return -1;
        return static_cast<int>(Get()->u.list.count);
    }
    int TypeCheck(uint32_t type) {
        BACnetData* value = Get();
        if (!value || !stavik_is_list_type(type)) return -1;
        if (value->tag == STAVIK_TYPE_EMPTY) stavik_initialize_data(value, type);
        return value->tag == type ? 0 : -1;
    }

private:
    using Value = bacnet::detail::Shared<BACnetData, bacnet::detail::FreeData>;
    Value m_value;
};

// A list of character strings (type 64), e.g. the port connect strings.
class CSequenceOfCharacterString : public CBACnetData {
public:
    CSequenceOfCharacterString() = default;
    explicit CSequenceOfCharacterString(BACnetData* view) : CBACnetData(view) {}

    int Count() { return ElementCount(bacnet::kCharacterStringListType); }

    // A view of element i, or an empty view.
    CBACnetCharacterString Element(int index) {
        if (TypeCheck(bacnet::kCharacterStringListType) != 0) return CBACnetCharacterString::View(nullptr);
        BACnetData* element = stavik_get_element_from_bacnet_array(Get(), index);
        if (!element || element->tag != STAVIK_TYPE_CHARACTER_STRING) return CBACnetCharacterString::View(nullptr);
        return CBACnetCharacterString::View(&element->u.string);
    }

    int Append(const char* text) {
        if (TypeCheck(bacnet::kCharacterStringListType) != 0) return -1;
        const BACnetData zeroed{};
        BACnetData* element = stavik_set_element_in_bacnet_array(Get(), &zeroed);
        if (!element || stavik_initialize_data(element, STAVIK_TYPE_CHARACTER_STRING) != 0) return -1;
        CByteBuffer copy(text);
        return CBACnetCharacterString::View(&element->u.string).Set(copy.Data(), 0);
    }
};

// A value inside a property block, with its display text made on demand.
class CBACnetDataRef {
public:
    explicit CBACnetDataRef(BACnetData* value = nullptr) : m_value(Value::View(value)) {}
    CBACnetDataRef(const CBACnetDataRef& other) : m_value(other.m_value) {}
    CBACnetDataRef& operator=(const CBACnetDataRef& other) {
        if (this != &other) {
            ReleaseText();
            m_value = other.m_value;
        }
        return *this;
    }
    ~CBACnetDataRef() { ReleaseText(); }

    void Release() {
        m_value.Release();
        ReleaseText();
    }

    BACnetData* Get() const { return m_value.Get(); }
    // Readable text of the value ("" when it cannot be shown).
    const char* Text() {
        if (!m_text && Get()) m_text = stavik_string_get(Get());
        return m_text ? m_text : "";
    }

private:
    using Value = bacnet::detail::Shared<BACnetData, bacnet::detail::FreeData>;
    void ReleaseText() {
        if (m_text) stavik_string_destroy(m_text);
        m_text = nullptr;
    }

    Value m_value;
    char* m_text = nullptr;  // own to each copy
};

// A sorted table of the stack.
class CBACnetTable {
public:
    CBACnetTable() = default;
    CBACnetTable(int elementSize, stavik_destroy_fn destroy, stavik_compare_fn compare, bool replaceEqual)
        : m_table(stavik_st_create(elementSize, destroy, 1, compare, replaceEqual ? 1 : 0, 0)) {}
    virtual ~CBACnetTable() = default;

    void Release() { m_table.Release(); }

    StavikTable* Handle() const { return m_table.Get(); }
    int Size() const { return stavik_st_size(Handle()); }
    void* At(int index) const { return stavik_item_by_index(Handle(), 0, index); }
    void* Find(const void* key) const { return Handle() ? stavik_st_find_by_index(Handle(), key, 0) : nullptr; }
    void* Insert(void* element) { return Handle() ? stavik_st_insert(Handle(), element, 0, 0) : nullptr; }
    void RemoveAll() { stavik_st_remove_all(Handle()); }

private:
    bacnet::detail::Shared<StavikTable, stavik_st_delete> m_table;
};

// A list of property values to read or write in one stack call.
class CPropertyValueList {
public:
    CPropertyValueList()
        : m_table(bacnet::kPropertyValueSize, bacnet::ReleasePropertyValue, bacnet::PropertyValueOrder, false) {}
    // A list without a table (Create makes it).
    explicit CPropertyValueList(std::nullptr_t) {}
    CPropertyValueList(const CPropertyValueList&) = default;
    CPropertyValueList& operator=(const CPropertyValueList&) = default;
    virtual ~CPropertyValueList() = default;

    int Create() {
        *this = CPropertyValueList();
        return m_table.Handle() ? 0 : -1;
    }
    void Release() { m_table.Release(); }
    StavikTable* Handle() const { return m_table.Handle(); }
    int Size() const { return m_table.Size(); }
    StavikPropertyValue* At(int index) const { return static_cast<StavikPropertyValue*>(m_table.At(index)); }

    // Adds an element (array index -1: the whole property); gives the stored one.
    StavikPropertyValue* Add(int32_t device, int32_t type, int32_t instance, int32_t property, int32_t arrayIndex) {
        if (!m_table.Handle()) return nullptr;
        auto* element = static_cast<StavikPropertyValue*>(stavik_malloc(sizeof(StavikPropertyValue)));
        if (!element) return nullptr;
        bacnet::InitPropertyValue(*element, device, type, instance, property, arrayIndex);
        return static_cast<StavikPropertyValue*>(m_table.Insert(element));
    }

private:
    CBACnetTable m_table;
};

// The event message stack and one message buffer.
class CEventMessageHolder {
public:
    CEventMessageHolder() = default;
    CEventMessageHolder(const CEventMessageHolder& other)
        : m_stack(other.m_stack), m_message(other.m_message), m_count(other.m_count) {
        bacnet::detail::AddShare(m_count);
    }
    CEventMessageHolder& operator=(const CEventMessageHolder& other) {
        if (this != &other) {
            Release();
            m_stack = other.m_stack;
            m_message = other.m_message;
            m_count = other.m_count;
            bacnet::detail::AddShare(m_count);
        }
        return *this;
    }
    virtual ~CEventMessageHolder() { Release(); }

    int Create() {
        Release();
        if (stavik_create_event_message_stack(&m_stack) != 0) return -1;
        m_message = static_cast<uint8_t*>(stavik_malloc(bacnet::kEventMessageSize));
        if (!m_message) {
            stavik_destroy_event_message_stack(m_stack);
            m_stack = nullptr;
            return -1;
        }
        m_count = bacnet::detail::NewCounter();
        return 0;
    }

    void Release() {
        if (m_count && bacnet::detail::DropShare(m_count)) {
            stavik_clear_event_message(m_message);
            stavik_free(m_message);
            stavik_destroy_event_message_stack(m_stack);
            delete m_count;
        }
        m_stack = nullptr;
        m_message = nullptr;
        m_count = nullptr;
    }

    StavikEventStack* Stack() const { return m_stack; }
    uint8_t* Message() const { return m_message; }

private:
    StavikEventStack* m_stack = nullptr;
    uint8_t* m_message = nullptr;
    uint32_t* m_count = nullptr;
};

// An object record and its serialisation.
class CBACnetObject {
public:
    CBACnetObject() = default;
    // Takes over a record made by stavik_object_alloc(_ex).
    explicit CBACnetObject(StavikObject* record) : m_record(record) {}
    // Records a copy shares; the serialisation is each wrapper's own.
    CBACnetObject(const CBACnetObject& other) : m_record(other.m_record) {}
    CBACnetObject& operator=(const CBACnetObject& other) {
        if (this != &other) {
            stavik_ClearBuffer(&m_buffer);
            m_record = other.m_record;
        }
        return *this;
    }
    virtual ~CBACnetObject() { ReleaseShare(); }
    virtual void release() { ReleaseShare(); }

    StavikObject* Record() const { return m_record.Get(); }
    bool Owns() const { return m_record.Owns(); }

    // The record's property block, made on first use; null without a record.
    StavikPropertyBlock* Properties() const { return Record() ? stavik_object_property_block(Record()) : nullptr; }
    CBACnetCharacterString ObjectName() const {
        return CBACnetCharacterString::View(Record() ? &Record()->object_name : nullptr);
    }
    // The path property of a File object.
    CBACnetCharacterString FilePath() const {
        StavikPropertyBlock* block = Properties();
        return CBACnetCharacterString::View(block ? &block->file_path : nullptr);
    }

    // The serialisation, made on first use and kept until the record changes
    // hands (ClearSerialization); 0 when available.
    int Serialize() {
        if (m_buffer.data) return 0;
        if (!Record()) return -1;
        return stavik_object_to_bytes(&m_buffer, Record());
    }
    bool HasSerialization() const { return m_buffer.data != nullptr; }
    const uint8_t* SerializedData() const { return m_buffer.data; }
    uint32_t SerializedLength() const { return m_buffer.length; }
    void ClearSerialization() { stavik_ClearBuffer(&m_buffer); }

protected:
    void ReleaseShare() {
        stavik_ClearBuffer(&m_buffer);
        m_record.Release();
    }
    // Points at a record someone else owns.
    void SetView(StavikObject* record) { m_record = SharedRecord::View(record); }

private:
    using SharedRecord = bacnet::detail::Shared<StavikObject, bacnet::detail::FreeRecord>;
    SharedRecord m_record;
    StavikBuffer m_buffer{};
};

// A record owned by someone else (an object table).
class CBACnetObjectView : public CBACnetObject {
public:
    explicit CBACnetObjectView(StavikObject* record = nullptr) { SetView(record); }
    ~CBACnetObjectView() override = default;
    void release() override { ReleaseShare(); }
};

// The object table of a device: a sorted table of 104-byte records.
struct BACnetObjectTable {
    StavikTable* table = nullptr;
    uint32_t* count = nullptr;

    int Create() {
        table = stavik_st_create(bacnet::kObjectRecordSize, stavik_object_free_ex, 1, bacnet::ObjectOrder, 0, 0);
        if (!table) return -1;
        count = bacnet::detail::NewCounter();
        return 0;
    }
    void Release() {
        if (count && bacnet::detail::DropShare(count)) {
            stavik_st_delete(table);
            delete count;
        }
        table = nullptr;
        count = nullptr;
    }

    StavikObject* Find(int32_t device, int32_t type, int32_t instance) const {
        if (!table) return nullptr;
        StavikObject key{};
        key.device_instance = device;
        key.object_type = type;
        key.object_instance = instance;
        return static_cast<StavikObject*>(stavik_st_find_by_index(table, &key, 0));
    }
    StavikObject* FindOrCreate(int32_t device, int32_t type, int32_t instance, bool lookFirst) {
        if (!table) return nullptr;
        if (lookFirst) {
            if (StavikObject* found = Find(device, type, instance)) return found;
        }
        const StavikObjectKey key{device, type, instance};
        StavikObject* record = stavik_object_alloc_ex(&key);
        if (!record) return nullptr;
        return static_cast<StavikObject*>(stavik_st_insert(table, record, 0, 0));
    }
    StavikObject* FindOrCreateDevice() {
        using namespace bacnet;
        if (StavikObject* found = Find(kUnassignedInstance, kDeviceType, kUnassignedInstance)) return found;
        return FindOrCreate(0, kDeviceType, 0, true);
    }
    int Size() const { return stavik_st_size(table); }
    StavikObject* At(int index) const { return static_cast<StavikObject*>(stavik_item_by_index(table, 0, index)); }
};

// The stack side of the local device: tables, event messages, the start-up
// parameters with their port entries, and the device fields the editors use.
// A default-made driver is zero-filled and holds no tables.
struct BACnetDriver {
    static constexpr int kManyRecords = 10000;
    CPropertyValueList propertyValues;
    BACnetObjectTable objects;
    CEventMessageHolder events;
    uint8_t eventMessage[bacnet::kEventMessageSize] = {};
    StavikTable* indexTables[2] = {nullptr, nullptr};
    char* startupError = nullptr;  // stavik_malloc block
    StavikInitParams startup{};
    BACnetCharacterString deviceName{};
    int32_t deviceInstance = 0;
    int32_t apduTimeout = 0;
    int32_t apduSegmentTimeout = 0;
    int32_t apduRetries = 0;

    BACnetDriver() : propertyValues(nullptr) {}
    BACnetDriver(const BACnetDriver&) = delete;
    BACnetDriver& operator=(const BACnetDriver&) = delete;
    ~BACnetDriver() {
        propertyValues.Release();
        stavik_clear_event_message(eventMessage);
        events.Release();
        objects.Release();
        DeleteIndexTables();
        stavik_free(startupError);
        stavik_destroy_connect_strings(startup.ports);
        stavik_ClearCharacterString(&deviceName);
    }

    StavikPortEntry* Ports() { return startup.ports; }

    // Clear of the object table: its records go, the index tables are deleted.
    // The records of a whole device (an objects file, a save), freed, would
    // stay resident between longer-lived blocks: their pages go back.
    void ClearObjects() {
        const bool many = objects.Size() >= kManyRecords;
        stavik_st_remove_all(objects.table);
        DeleteIndexTables();
        if (many) malloc_trim(0);
    }
    void DeleteIndexTables() {
        for (StavikTable*& index : indexTables) {
            stavik_st_delete(index);
            index = nullptr;
        }
    }
};

// The Device object of a device with its object table.
class CBACnetLocalDevice : public CBACnetObject {
public:
    // An empty device for editing a copy: a fresh Device record (0, 8, 0).
    CBACnetLocalDevice() : CBACnetObject(stavik_object_alloc(0, bacnet::kDeviceType, 0)) {}

    // A view of the driver's Device record (found, or made in the table).
    explicit CBACnetLocalDevice(BACnetDriver& driver) : m_objects(driver.objects.table) {
        using namespace bacnet;
        BACnetObjectTable& objects = driver.objects;
        StavikObject* record = objects.Find(kUnassignedInstance, kDeviceType, kUnassignedInstance);
        if (!record) {
            const int32_t instance = stavik_device_id();
            record = objects.Find(instance, kDeviceType, instance);
            if (!record) record = objects.FindOrCreate(instance, kDeviceType, instance, false);
        }
        SetView(record);
        if (!driver.indexTables[0] && record) driver.indexTables[0] = MakeIndex(objects, record->device_instance);
        m_index = driver.indexTables[0];
    }

    CBACnetLocalDevice(const CBACnetLocalDevice& other)
        : CBACnetObject(other), m_objects(other.m_objects), m_index(other.m_index) {}
    CBACnetLocalDevice& operator=(const CBACnetLocalDevice& other) {
        if (this != &other) {
            CBACnetObject::operator=(other);
            m_objects = other.m_objects;
            m_index = other.m_index;
        }
        return *this;
    }
    ~CBACnetLocalDevice() override = default;
    void release() override {
        ReleaseShare();
        m_objects = nullptr;
        m_index = nullptr;
    }

    StavikTable* ObjectTable() const { return m_objects; }
    StavikTable* IndexTable() const { return m_index; }
    int32_t DeviceInstance() const { return Record() ? Record()->device_instance : -1; }

    // The connect strings of the ports (a list of type 64 in the Device record).
    CSequenceOfCharacterString PortConnectStrings() const {
        StavikPropertyBlock* block = Properties();
        if (!block) return CSequenceOfCharacterString(nullptr);
        BACnetData* list = &block->port_connect_strings;
        if (list->tag != bacnet::kCharacterStringListType) {
            stavik_ClearBACnetDataType(list);
            stavik_initialize_data(list, bacnet::kCharacterStringListType);
        }
        return CSequenceOfCharacterString(list);
    }

    // The internal objects file object (10, 1) and the log object (10, 2)
    // of this device, found or made in the object table.
    CBACnetObjectView FileObject() const { return TableObject(bacnet::kFileType, bacnet::kInternalObjectsInstance); }
    CBACnetObjectView LogObject() const { return TableObject(bacnet::kFileType, bacnet::kLogObjectInstance); }

    // Sets the Device record's instance and the device instance of every
    // record of this device's index table.
    void SetDeviceInstance(int32_t instance) {
        StavikObject* record = Record();
        if (!record) return;
        record->device_instance = instance;
        record->object_instance = instance;
        for (int i = 0; i < stavik_st_size(m_index); ++i) {
            auto* slot = static_cast<StavikObject**>(stavik_item_by_index(m_index, 0, i));
            if (slot && *slot) (*slot)->device_instance = instance;
        }
    }

private:
    CBACnetObjectView TableObject(int32_t type, int32_t instance) const {
        if (!m_objects || !Record()) return CBACnetObjectView(nullptr);
        BACnetObjectTable objects{m_objects, nullptr};
        return CBACnetObjectView(objects.FindOrCreate(Record()->device_instance, type, instance, true));
    }

    static StavikTable* MakeIndex(const BACnetObjectTable& objects, int32_t device) {
        StavikTable* index =
            stavik_st_create(bacnet::kPointerElementSize, stavik_free, 1, bacnet::RecordPointerOrder, 0, 0);
        if (!index) return nullptr;
        for (int i = 0; i < objects.Size(); ++i) {
            StavikObject* record = objects.At(i);
            if (!record || record->device_instance != device) continue;
            auto* slot = static_cast<StavikObject**>(stavik_malloc(sizeof(StavikObject*)));
            if (!slot) break;
            *slot = record;
            stavik_st_insert(index, slot, 0, 0);
        }
        return index;
    }

    StavikTable* m_objects = nullptr;  // the driver's, never owned
    StavikTable* m_index = nullptr;    // the driver's, never owned
};

// The stack's editors of the device settings and of the ports: 0 when the
// edit was accepted.  They run the editor installed below; without one the
// configuration library's dialogs (kelvane_edit_device_ex1,
// kelvane_edit_ports_ex1), and -1 (cancelled) while NoDesktop is set.
int stavik_edit_device(CBACnetLocalDevice device);
int stavik_edit_ports_ex(CBACnetLocalDevice device, bool flag);

using StackDeviceEditor = std::function<int(CBACnetLocalDevice device)>;
using StackPortsEditor = std::function<int(CBACnetLocalDevice device, bool flag)>;
// Process-wide; an empty function removes the editor.
void SetStackDeviceEditor(StackDeviceEditor editor);
void SetStackPortsEditor(StackPortsEditor editor);
