// Shared pieces of the gateway tests: a program directory of its own,
// a recording device and a scripted OPC address space (the real parts
// cannot be driven through 30-second timers or exact item lists).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/gateway/gateway_parts.h"
#include "engine/gateway/object_state.h"
#include "engine/gateway_queues.h"
#include "platform/registry.h"
#include "../engine/temp_home.h"

inline void DrainQueues() {
    UpdateEntry update;
    while (PopUpdate(update) == 0) {
    }
    WriteBackEntry write;
    while (PopWriteBack(write) == 0)
        ReleaseWriteBack(write);
}

// Records calls and reports success, except that StartDevice returns the result set by the test
// and reads of properties other than Status_Flags carry an error.
struct RecordingDevice : GatewayDevice {
    struct Shared {
        std::mutex mutex;
        int starts = 0, stops = 0, saves = 0, startResult = 0;
        // Set by the test and cleared by SaveObjectsFile, so a second save needs the test to set
        // it again.
        bool changed = false;
        std::vector<bool> startRestarts;
        std::vector<int> insertCounts;
        std::vector<std::vector<PropertyWrite>> passes;
        std::vector<PropertyKey> refused; // RefuseNetworkWrites
        // Matched by instance alone: objects of different types with the same instance are all out
        // of service.
        std::vector<int32_t> outOfService; // instances whose Status_Flags say so
        int inserted = 0;
        // Works only when objects of one type are created in instance order from 0. After 64
        // insertions a value for instance 63 is fine, while one for instance 64 counts as early.
        int valuesAheadOfObjects = 0; // present values of instances not inserted yet (counted from 0)
    };
    explicit RecordingDevice(Shared& s) : s_(s) {}
    int StartDevice(bool restart) override {
        std::lock_guard lock(s_.mutex);
        ++s_.starts;
        // Recorded before the result is returned, so failed starts count too.
        s_.startRestarts.push_back(restart);
        return s_.startResult;
    }
    void StopDevice() override {
        std::lock_guard lock(s_.mutex);
        ++s_.stops;
    }
    int SaveObjectsFile() override {
        std::lock_guard lock(s_.mutex);
        ++s_.saves;
        s_.changed = false;
        return 0;
    }
    bool DeviceChanged() const override {
        std::lock_guard lock(s_.mutex);
        return s_.changed;
    }
    int32_t DeviceInstance() const override { return 1234; }
    void DeleteObject(int32_t, int32_t, int32_t) override {}
    int WriteProperties(const std::vector<PropertyWrite>& writes) override {
        std::lock_guard lock(s_.mutex);
        s_.passes.push_back(writes);
        for (const PropertyWrite& w : writes)
            s_.valuesAheadOfObjects += w.PropertyId == kPropPresentValue && w.Instance >= s_.inserted;
        return 0;
    }
    // Status_Flags only; every other read fails.
    int ReadProperties(std::vector<PropertyWrite>& reads) override {
        std::lock_guard lock(s_.mutex);
        for (PropertyWrite& r : reads) {
            // Failure is reported per entry; the call itself still returns 0.
            r.Error = r.PropertyId == kPropStatusFlags ? 0 : 1;
            r.Value.tag = STAVIK_TYPE_BIT_STRING;
            r.Value.u.bits.bits_used = 4;
            const bool out = std::find(s_.outOfService.begin(), s_.outOfService.end(), r.Instance) !=
                             s_.outOfService.end();
            r.Value.u.bits.bytes[0] = out ? kStatusOutOfServiceBit : 0;
        }
        return 0;
    }
    // Only the count matters here: the object texts are ignored and the results array is left as
    // the caller filled it.
    int InsertObjects(char**, int32_t*, int count) override {
        std::lock_guard lock(s_.mutex);
        s_.insertCounts.push_back(count);
        s_.inserted += count;
        return 0;
    }
    int RefuseNetworkWrites(const std::vector<PropertyKey>& properties) override {
        std::lock_guard lock(s_.mutex);
        s_.refused.insert(s_.refused.end(), properties.begin(), properties.end());
        return 0;
    }
    Shared& s_;
};

// An address space of (item, VARTYPE, access) and the calls made on it.
struct ScriptedOpc : GatewayOpc {
    struct Item {
        std::string id;
        VARTYPE vt;
        uint32_t access;
    };
    struct Shared {
        std::mutex mutex;
        std::vector<Item> items;
        bool connects = true;
        // Not reset by RemoveAllConnections, so a reload gets fresh handles: two tags take 100 and
        // 101, and after a restart 102 and 103.
        int nextHandle = 100;
        // Grows across restarts as well; two tags loaded twice make four entries.
        std::vector<std::string> loaded;
        std::vector<TagRecord> written;
        std::vector<std::string> writtenTexts;
        int removeAll = 0;
        // Reported separately from states, so a test that changes states raises this number
        // itself.
        uint64_t stateVersion = 0;
        std::vector<OpcServerState> states;
        std::vector<std::string> accessAsked; // tag names given to ItemAccess
        std::function<void(size_t loaded)> afterLoad; // on the loading thread, outside the lock
    };
    explicit ScriptedOpc(Shared& s) : s_(s) {}
    int LoadOpcTag(TagRecord& record) override {
        size_t loaded = 0;
        {
            // The inner scope releases the mutex before afterLoad runs. The hook may block until
            // another thread makes progress, and that thread may need this mutex.
            std::lock_guard lock(s_.mutex);
            s_.loaded.push_back(record.TagName);
            record.GroupHandle = 7;
            record.ItemHandle = s_.nextHandle++;
            loaded = s_.loaded.size();
        }
        if (s_.afterLoad)
            s_.afterLoad(loaded);
        return 0;
    }
    int RemoveOpcTag(const std::string&) override { return 0; }
    int WriteOpcTag(TagRecord& record) override {
        std::lock_guard lock(s_.mutex);
        // Stores a copy, so the entry keeps the record as it was at the time of the write.
        s_.written.push_back(record);
        return 0;
    }
    int WriteOpcText(TagRecord&, const std::string& text) override {
        std::lock_guard lock(s_.mutex);
        s_.writtenTexts.push_back(text);
        return 0;
    }
    // With connects false, this and the two handle lookups below all return -1. Otherwise the
    // group handle is 7, the same one LoadOpcTag puts into records.
    int ConnectOpcServer(const std::string&, const std::string&) override { return s_.connects ? 0 : -1; }
    int32_t ServerHandleOf(const std::string&, const std::string&) override { return s_.connects ? 1 : -1; }
    int32_t GroupHandleOf(const std::string&, const std::string&) override { return s_.connects ? 7 : -1; }
    void RemoveAllConnections() override {
        std::lock_guard lock(s_.mutex);
        ++s_.removeAll;
    }
    uint64_t ConnectionStateVersion() override {
        std::lock_guard lock(s_.mutex);
        return s_.stateVersion;
    }
    std::vector<OpcServerState> ConnectionStates() override {
        std::lock_guard lock(s_.mutex);
        return s_.states;
    }
    // Items are read here without the lock, so a test changes the list only while no load or
    // creation is running.
    int32_t NumberOfItems(int32_t) override { return static_cast<int32_t>(s_.items.size()); }
    std::string ItemName(int32_t, int32_t index) override { return s_.items[static_cast<size_t>(index)].id; }
    // The item of a tag is the part of its name after the last backslash.
    bool ItemAccess(const TagRecord& record, uint32_t& access) override {
        std::lock_guard lock(s_.mutex);
        s_.accessAsked.push_back(record.TagName);
        VARTYPE vt = VT_EMPTY;
        // "\Sim\Setpoint" asks for "Setpoint". A name without a backslash is used whole, since
        // npos + 1 wraps to 0.
        return ItemType(1, record.GroupHandle, record.TagName.substr(record.TagName.rfind('\\') + 1), vt, access) != 0;
    }
    // Must not take the mutex: ItemAccess calls it with the mutex held, and std::mutex is not
    // recursive.
    int32_t ItemType(int32_t, int32_t, const std::string& id, VARTYPE& vt, uint32_t& access) override {
        for (const auto& item : s_.items)
            if (item.id == id) {
                vt = item.vt;
                access = item.access;
                // An item listed with VT_EMPTY gives the same result as an unknown one, though vt
                // and access are filled in. For an id not in the list both stay untouched.
                return item.vt == VT_EMPTY ? 0 : 1;
            }
        return 0;
    }
    Shared& s_;
};
