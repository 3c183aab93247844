#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/binary_text_map.h"
#include "engine/gateway/item_access.h"
#include "engine/gateway/object_state.h"
#include "engine/gateway/thread_scratch.h"
#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "platform/log.h"

namespace {

// The records that got a value in this pass: open addressing over a table
// sized for the pass, so an insert never allocates.
class TouchedRecords {
public:
    TouchedRecords(std::vector<const TagRecord*>& slots, size_t entries) : slots_(slots) {
        size_t size = 16;
        while (size < entries * 2)
            size *= 2;
        slots_.assign(size, nullptr);
    }
    // False when the record is in the set already.
    bool Insert(const TagRecord* record) {
        const size_t mask = slots_.size() - 1;
        size_t i = (reinterpret_cast<uintptr_t>(record) >> 4) * 0x9E3779B97F4A7C15ull >> 20 & mask;
        for (;; i = (i + 1) & mask) {
            if (slots_[i] == record)
                return false;
            if (!slots_[i]) {
                slots_[i] = record;
                return true;
            }
        }
    }

private:
    std::vector<const TagRecord*>& slots_;
};

// A pass's working buffers, kept on the thread for the next pass while they
// are small (passes of up to some 30,000 values).
struct PassBuffers {
    std::vector<PropertyWrite> Writes;
    std::vector<const TagRecord*> Touched;
    size_t Bytes() const { return Writes.capacity() * sizeof(PropertyWrite) + Touched.capacity() * sizeof(void*); }
};
using PassScratch = ThreadScratch<PassBuffers, size_t{1} << 20>;

struct Converted {
    float Number = 0.0f;
    int32_t State = kTagStateError;
    uint8_t Reliability = kReliabilityUnreliableOther;
};

// A BSTR value through the binary text map; false when the text is not mapped.
bool MapText(const TagDatabase& db, TagRecord& record, const Variant& value, int32_t& mapped) {
    const BSTR text = value.get().bstrVal;
    const std::string_view view = text ? std::string_view(text, SysStringLen(text)) : std::string_view();
    if (LookupBinaryText(db.TextMap(), view, mapped))
        return true;
    LogMessage(TagFaultLevel(record, kLoggedBadValue),
               "Error Updating OPC Item (tag=%s) : Unable to map binary text - %s", record.TagName.c_str(),
               std::string(view).c_str());
    return false;
}

// A value that is not good: the Reliability says why.  A quality that names
// its cause keeps it, so a refused item shows configuration-error even when
// its server's return is seen only in the next tick.  A bad value without a
// cause shows what is known: the item's refusal, else a lost server
// (communication-failure; the loss itself was logged once).
Converted NotGood(const TagDatabase& db, TagRecord& record, const UpdateEntry& entry, bool& serverLost) {
    Converted out;
    out.Reliability = ReliabilityOfQuality(entry.Quality);
    serverLost = false;
    if (out.Reliability == kReliabilityConfigurationError) {
        record.Flags |= kTagItemRefused;
    } else if (out.Reliability == kReliabilityUnreliableOther) {
        if (record.Flags & kTagItemRefused) {
            out.Reliability = kReliabilityConfigurationError;
        } else if (db.GroupLost(record.GroupHandle)) {
            out.Reliability = kReliabilityCommunicationFailure;
            serverLost = true;
        }
    }
    return out;
}

Converted ConvertAnalog(const TagDatabase& db, TagRecord& record, UpdateEntry& entry) {
    Converted out;
    if (!IsGoodQuality(entry.Quality)) {
        bool serverLost = false;
        out = NotGood(db, record, entry, serverLost);
        LogMessage(serverLost ? LogErrorRepeated : TagFaultLevel(record, kLoggedBadValue),
                   "Error Updating OPC Item (tag=%s) : Unable to convert to real value", record.TagName.c_str());
        return out;
    }
    if (entry.Value.vt() == VT_BSTR) {
        int32_t mapped = 0;
        if (MapText(db, record, entry.Value, mapped))
            out = {static_cast<float>(mapped), kTagStateGood, kReliabilityNoFault};
        return out;
    }
    if (entry.Value.vt() != VT_R4) {
        try {
            entry.Value.ChangeType(VT_R4);
        } catch (const VariantError&) {
            return out;
        }
    }
    return {entry.Value.get().fltVal, kTagStateGood, kReliabilityNoFault};
}

Converted ConvertBinary(const TagDatabase& db, TagRecord& record, UpdateEntry& entry) {
    Converted out;
    bool serverLost = false;
    if (!IsGoodQuality(entry.Quality))
        return NotGood(db, record, entry, serverLost);
    if (entry.Value.vt() == VT_BSTR) {
        int32_t mapped = 0;
        if (MapText(db, record, entry.Value, mapped))
            out = {mapped != 0 ? 1.0f : 0.0f, kTagStateGood, kReliabilityNoFault};
        return out;
    }
    if (entry.Value.vt() != VT_BOOL) {
        try {
            entry.Value.ChangeType(VT_BOOL);
        } catch (const VariantError&) {
            LogMessage(TagFaultLevel(record, kLoggedBadValue),
                       "Error Updating OPC Item (tag=%s) : Unable to convert to boolean value", record.TagName.c_str());
            return out;
        }
    }
    return {entry.Value.get().boolVal != 0 ? 1.0f : 0.0f, kTagStateGood, kReliabilityNoFault};
}

void LogValue(const TagRecord& record, const Variant& value) {
    try {
        const std::string text = value.ToString();
        LogMessage(LogValueTrace, "Updating OPC Item (tag=%s) vt=%d value=%s", record.TagName.c_str(), value.vt(),
                   text.c_str());
    } catch (const VariantError&) {
        LogMessage(LogValueTrace, "Error Updating OPC Item (tag=%s) Unable to convert to string vt=%d",
                   record.TagName.c_str(), value.vt());
    }
}

// One entry; false when its handles lead to no tag (the pass ends early).
// Entries come newest first: an older value of an item that already has
// one in this pass is dropped, so the newest value stays in record and object.
bool ApplyEntry(TagDatabase& db, UpdateEntry& entry, std::vector<PropertyWrite>& writes,
                TouchedRecords& touched, bool logValues, std::vector<TagRecord*>& accessUnknown) {
    TagRecord* record = nullptr;
    switch (db.FindByHandles(entry.GroupHandle, entry.ItemHandle, record)) {
    case HandleLookup::GroupMissing:
        LogMessage(LogError, "Unable to Update OPC Item - Invalid Group Handle (hGroup=%d,hItem=%d)", entry.GroupHandle,
                   entry.ItemHandle);
        return false;
    case HandleLookup::ItemMissing:
        LogMessage(LogError, "Unable to Update OPC Item - Unable to find Group Handle (hGroup=%d,hItem=%d)",
                   entry.GroupHandle, entry.ItemHandle);
        return false;
    case HandleLookup::Found:
        break;
    }
    if (!record) {
        LogMessage(LogError, "Unable to Update OPC Item - Unable to find OPC Item Handle (hGroup=%d,hItem=%d)",
                   entry.GroupHandle, entry.ItemHandle);
        return false;
    }
    if (!touched.Insert(record)) {
        if (logValues)
            LogMessage(LogValueTrace, "Updating OPC Item (tag=%s) older value skipped", record->TagName.c_str());
        return true;
    }
    try {
        if (logValues)
            LogValue(*record, entry.Value);
        if (entry.Value.vt() == VT_BSTR) // writes go back as the mapped texts
            record->Flags |= kTagTextItem;
        // Only the gateway writes Reliability, and an object in service shows
        // a good record's no-fault (written as it turned good, or as the
        // object came back in service): a good value then changes the value only.
        const bool wasGood = record->State == kTagStateGood;
        Converted converted;
        if (IsAnalogType(record->ObjectType)) {
            converted = ConvertAnalog(db, *record, entry);
            record->SetReal(converted.Number);
        } else if (IsBinaryType(record->ObjectType)) {
            converted = ConvertBinary(db, *record, entry);
            record->SetEnumerated(converted.Number != 0.0f ? 1u : 0u);
        } else {
            return true;
        }
        record->State = converted.State;
        record->Reliability = converted.Reliability;
        if (converted.State == kTagStateGood) {
            if (ItemAccessOf(*record) == 0)
                accessUnknown.push_back(record);
            record->Logged &= static_cast<uint8_t>(~kLoggedBadValue);
            record->Flags &= static_cast<uint8_t>(~kTagItemRefused);
            if (IsLocalOverride(entry.Quality))
                record->Flags |= kTagOverridden;
            else
                record->Flags &= static_cast<uint8_t>(~kTagOverridden);
        }
        // Out of service the record keeps the newest value for the return to service.
        if (record->TakesOpcValues()) {
            if (wasGood && converted.State == kTagStateGood)
                QueuePresentValue(writes, db.DeviceInstance(), *record);
            else
                QueueObjectState(writes, db.DeviceInstance(), *record);
            QueueOverride(writes, db.DeviceInstance(), *record);
        }
    } catch (const VariantError&) {
        // A VARIANT failure no step handles ends this entry only.
    }
    return true;
}

} // namespace

// The pass takes the whole queue at once: what arrives meanwhile is newer than
// all of it and waits for the next pass, so an older value never follows a
// newer one into a record.
int ProcessOpcUpdates(TagDatabase& db, const PropertyWriter& writer, const AccessLearner& learnAccess,
                      bool onLoadWorker) {
    if (!db.UpdatesEnabled() && !onLoadWorker)
        return 0;
    std::deque<UpdateEntry> batch;
    TakeUpdates(batch);
    const size_t n = batch.size();
    if (n == 0)
        return 0;
    // The device takes the values in slices: a pass over every tag of a large
    // device then needs little memory for the writes and the stack's changes.
    // The newest values, taken first, go in a short first slice: a large
    // pass holds them back no longer than a small one.
    constexpr size_t kSliceEntries = 4096, kFirstSliceEntries = 256;
    PassScratch buffers;
    std::vector<PropertyWrite>& writes = buffers->Writes;
    writes.clear();
    writes.reserve(std::min(n, kSliceEntries) * 2);
    std::vector<TagRecord*> accessUnknown;
    const auto flush = [&] {
        if (learnAccess && !accessUnknown.empty()) {
            learnAccess(accessUnknown);
            accessUnknown.clear();
        }
        if (writer(writes) != 0)
            ReportRefusedWrites(db, writes);
        writes.clear();
    };
    const bool logValues = LogValuesEnabled();
    if (logValues)
        LogMessage(LogValueTrace, "Updating OPC Items (Update Qty=%d)", static_cast<int>(n));
    TouchedRecords touched(buffers->Touched, n);
    for (size_t applied = 0; !batch.empty(); batch.pop_back()) {
        if (!ApplyEntry(db, batch.back(), writes, touched, logValues, accessUnknown)) {
            flush(); // the values applied so far reach their objects
            batch.pop_back();
            ReturnUpdates(std::move(batch));
            return 0;
        }
        if (++applied == kFirstSliceEntries || applied % kSliceEntries == 0)
            flush();
    }
    flush();
    if (logValues)
        LogMessage(LogValueTrace, "Finished Updating OPC Items (Update Qty=%d)", static_cast<int>(n));
    return 1;
}
