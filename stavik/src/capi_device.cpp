// C surface of the running device: start and stop, callbacks, and the
// program's access to the device's objects.  A thin layer over StackRuntime.
//
// Decisions, as the program relies on them:
// - A creation text or record for an identifier that already exists keeps
//   that object with its name and property values (result 0): the objects
//   file is restored before the tags create their objects.
// - A creation whose name is already taken by another object is refused
//   (result 48, duplicate-name) and the existing object stays.
// - Callback 61 reports a workstation's accepted write with reported = 1 and
//   status 0; a command of Present_Value of a commandable object (or its
//   relinquish) also has forward = 1 and carries the resulting
//   Present_Value.  A refused write is not reported at all.
// - The program's own writes (stavik_object_write_properties_ex) never
//   forward, and are reported only when they change the stored value.
// - A program write of Present_Value of a commandable object sets the shown
//   value directly, without entering the priority array (the OPC value is
//   the feedback of a command).
// - Callback 69 follows every object creation and deletion, callback 70
//   every change of Database_Revision (creation, deletion, renaming).
#include <atomic>
#include <cstring>
#include <memory>
#include <shared_mutex>

#include "app/stack_runtime.h"
#include "data/sorted_table.h"
#include "data/value.h"
#include "objects/record_bridge.h"
#include "services/device_control.h"
#include "stavik.h"

using namespace stavik;

namespace {

constexpr int kMaxCreationTexts = 256;
constexpr size_t kCreationTextLimit = 4096;
constexpr size_t kPrefetchDistance = 4;

// The C surface names one device per process.
std::shared_mutex g_lock;
std::unique_ptr<StackRuntime> g_runtime;
std::atomic<int32_t> g_deviceId{0};
std::string g_password; // under g_lock
std::atomic<stavik_property_changed_fn> g_propertyChanged{nullptr};
std::atomic<stavik_device_changed_fn> g_objectsChanged{nullptr};
std::atomic<stavik_device_changed_fn> g_deviceChanged{nullptr};

void Report(const ChangeSet& changes, uint32_t deviceInstance) {
    if (auto fn = g_propertyChanged.load()) {
        for (const auto& c : changes.properties) {
            const int32_t reference[6] = {static_cast<int32_t>(c.objectType), static_cast<int32_t>(c.instance),
                                          static_cast<int32_t>(c.propertyId), c.arrayIndex,
                                          static_cast<int32_t>(c.priority), static_cast<int32_t>(deviceInstance)};
            fn(reference, 1, &c.reported(), 0, nullptr, c.forward ? 1 : 0);
        }
    }
    if (changes.objectsChanged)
        if (auto fn = g_objectsChanged.load())
            fn();
    if (changes.revisionChanged)
        if (auto fn = g_deviceChanged.load())
            fn();
}

// Runs work on the device's thread; false when no device runs.
template <class F> bool WithDevice(F&& work) {
    std::shared_lock lock(g_lock);
    if (!g_runtime)
        return false;
    g_runtime->run([&](ObjectDatabase& db, ApplicationLayer& app) { work(db, app); });
    return true;
}

template <class T> T* TableItem(StavikTable* table, int i) {
    return static_cast<T*>(stavik_item_by_index(table, 0, i));
}

} // namespace

extern "C" {

int stavik_init(StavikInitParams* params) {
    if (!params)
        return -1;
    std::unique_lock lock(g_lock);
    if (g_runtime) {
        std::snprintf(params->ports[0].error_text, sizeof params->ports[0].error_text, "%s",
                      "The BACnet stack is already running");
        params->ports[0].error = 1;
        return -1;
    }
    auto runtime = StackRuntime::Start(*params, [](const ChangeSet& changes) { Report(changes, g_deviceId.load()); });
    if (!runtime)
        return -1;
    g_deviceId = static_cast<int32_t>(runtime->deviceInstance());
    runtime->run([](ObjectDatabase&, ApplicationLayer& app) { app.setPassword(g_password); });
    g_runtime = std::move(runtime);
    return 0;
}

int stavik_set_password(const char* password) {
    const std::string text = password ? std::string(password, strnlen(password, kMaxPasswordLength + 1)) : "";
    if (text.size() > kMaxPasswordLength)
        return -1;
    std::unique_lock lock(g_lock);
    g_password = text;
    if (g_runtime)
        g_runtime->run([&](ObjectDatabase&, ApplicationLayer& app) { app.setPassword(text); });
    return 0;
}

void stavik_destroy(void) {
    std::unique_lock lock(g_lock);
    g_runtime.reset();
    g_propertyChanged = nullptr;
    g_objectsChanged = nullptr;
    g_deviceChanged = nullptr;
}

int32_t stavik_device_id(void) { return g_deviceId.load(); }

int stavik_set_callback(int id, void (*function)(void)) {
    switch (id) {
    case STAVIK_CALLBACK_PROPERTY_CHANGED:
        g_propertyChanged = reinterpret_cast<stavik_property_changed_fn>(function);
        return 0;
    case STAVIK_CALLBACK_OBJECTS_CHANGED: g_objectsChanged = function; return 0;
    case STAVIK_CALLBACK_DEVICE_CHANGED: g_deviceChanged = function; return 0;
    default: return -1;
    }
}

int stavik_object_create_multi_ex(StavikTable* records) {
    if (!records)
        return -1;
    int failures = 0;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer& app) {
        ChangeSet changes;
        for (int i = 0; i < stavik_st_size(records); ++i) {
            const StavikObject* record = TableItem<StavikObject>(records, i);
            if (!record || CreationResultCode(CreateFromRecord(db, *record, changes)) != 0)
                ++failures;
        }
        app.commit(changes);
    });
    return running && failures == 0 ? 0 : -1;
}

int stavik_object_get_multi_ex(StavikTable* records) {
    if (!records)
        return -1;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer&) {
        ObjectDatabase::Cursor cursor;
        for (int i = 0; i < stavik_st_size(records); ++i)
            if (StavikObject* record = TableItem<StavikObject>(records, i))
                FillRecord(db, *record, cursor);
    });
    return running ? 0 : -1;
}

int stavik_object_delete_multi_ex(StavikTable* records) {
    if (!records)
        return -1;
    int failures = 0;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer& app) {
        ChangeSet changes;
        for (int i = 0; i < stavik_st_size(records); ++i) {
            const StavikObject* record = TableItem<StavikObject>(records, i);
            if (!record || !DeleteForRecord(db, *record, changes)) {
                ++failures;
                continue;
            }
            app.covSubscriptions()->removeObject(
                codec::PackObjectId(static_cast<uint32_t>(record->object_type), static_cast<uint32_t>(record->object_instance)));
        }
        app.commit(changes);
    });
    return running && failures == 0 ? 0 : -1;
}

int stavik_object_read_properties_ex(StavikTable* values, int) {
    if (!values)
        return -1;
    int failures = 0;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer&) {
        for (int i = 0; i < stavik_st_size(values); ++i) {
            StavikPropertyValue* e = TableItem<StavikPropertyValue>(values, i);
            if (!e)
                continue;
            ReadElement(db, *e);
            failures += e->error != 0;
        }
    });
    return running && failures == 0 ? 0 : -1;
}

int stavik_object_write_properties_ex(StavikTable* values, int) {
    if (!values)
        return -1;
    int failures = 0;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer& app) {
        ChangeSet changes = app.takeChanges();
        ObjectDatabase::Cursor cursor;
        void* const* elements = values->elements.data(); // never null
        const size_t size = values->elements.size();
        for (size_t i = 0; i < size; ++i) {
            if (i + kPrefetchDistance < size) // the elements lie scattered on the heap
                __builtin_prefetch(elements[i + kPrefetchDistance]);
            auto& e = *static_cast<StavikPropertyValue*>(elements[i]);
            WriteElement(db, e, changes, cursor);
            failures += e.error != 0;
        }
        app.commitKept(std::move(changes));
    });
    return running && failures == 0 ? 0 : -1;
}

int stavik_insert_object(char** texts, int32_t* results, int count) {
    if (!texts || count < 0 || count > kMaxCreationTexts)
        return -1;
    int failures = 0;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer& app) {
        ChangeSet changes;
        for (int i = 0; i < count; ++i) {
            const int32_t code = CreationResultCode(CreateFromText(db, texts[i], kCreationTextLimit, changes));
            if (results)
                results[i] = code;
            failures += code != 0;
        }
        app.commit(changes);
    });
    if (!running && results)
        for (int i = 0; i < count; ++i)
            results[i] = -1;
    return running && failures == 0 ? 0 : -1;
}

int stavik_refuse_network_writes(int32_t device_instance, StavikWriteRefusal* refusals, int count) {
    if (!refusals || count < 0)
        return -1;
    for (int i = 0; i < count; ++i)
        refusals[i].result = -1;
    int failures = count;
    const bool running = WithDevice([&](ObjectDatabase& db, ApplicationLayer&) {
        if (device_instance != static_cast<int32_t>(db.deviceInstance()))
            return;
        for (int i = 0; i < count; ++i) {
            StavikWriteRefusal& r = refusals[i];
            BacnetObject* object = db.find(static_cast<uint32_t>(r.object_type), static_cast<uint32_t>(r.object_instance));
            const bool lift = r.error_class == -1;
            if (!object || (!lift && (r.error_class < 0 || r.error_class > 255 || r.error_code < 0 || r.error_code > 255)))
                continue;
            std::optional<PropertyError> error;
            if (!lift)
                error = PropertyError{static_cast<ErrorClass>(r.error_class), static_cast<uint8_t>(r.error_code)};
            db.setNetworkWriteRefusal(*object, r.property_id, error);
            r.result = 0;
            --failures;
        }
    });
    return running && failures == 0 ? 0 : -1;
}

// Requests of the program to its own device are carried out at once, so a
// request is never left pending.
int reinitialize_device(StavikReinitializeRequest* request) {
    if (!request)
        return -1;
    request->pending = 0;
    request->handle = 0;
    int result = -1;
    WithDevice([&](ObjectDatabase& db, ApplicationLayer& app) {
        if (request->target_device != static_cast<int32_t>(db.deviceInstance()) &&
            request->target_device != static_cast<int32_t>(kWildcardInstance)) {
            request->error.tag = STAVIK_TYPE_UNSIGNED;
            request->error.u.unsigned_value = (static_cast<uint32_t>(ErrorClass::Object) << 16) | error_code::kUnknownObject;
            return;
        }
        app.reinitialize(static_cast<uint32_t>(request->reinitialized_state));
        app.runPendingRestart();
        result = 0;
    });
    return result;
}

int stavik_cancel_request(int32_t) { return 0; }

} // extern "C"
