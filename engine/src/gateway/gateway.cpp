/*
 * Owns the BACnet device, the tag database and the OPC side, and moves values between them. Create
 * and StartGateway start the device, load the tag document and let a worker thread add the items,
 * while the calling thread stays in the dialog's RunModal. The regular Tick then applies OPC
 * updates, passes workstation writes on and handles window refreshes, start retries and saving.
 * During a load, database updates are switched off and the worker runs update passes itself;
 * tagLoadRunning_ keeps Tick from refreshing, restarting or saving meanwhile.
 */
#include "engine/gateway/gateway.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/gateway/freed_memory.h"
#include "engine/gateway/item_access.h"
#include "engine/gateway/object_state.h"
#include "engine/gateway/tag_states.h"
#include "engine/gateway/value_passes.h"
#include "engine/gateway_queues.h"
#include "engine/tag_document.h"
#include "platform/log.h"
#include "platform/program_dir.h"
#include "platform/registry.h"

namespace {

// Without a dialog of the user interface: waits for the worker and keeps
// the tick going.
class TickingTagLoadDialog : public TagLoadDialog {
public:
    explicit TickingTagLoadDialog(Gateway& gateway) : gateway_(gateway) {}
    void SetRange(int) override {}
    void SetPosition(int) override {}
    void SetStatusText(const std::string&) override {}
    void SetCounterText(const std::string&) override {}
    bool Continue() const override { return true; }
    void RunModal(const std::function<bool()>& workerDone) override {
        while (!workerDone()) {
            gateway_.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(Gateway::kTickMilliseconds));
        }
    }

private:
    Gateway& gateway_;
};

} // namespace

Gateway::Gateway(GatewayHooks hooks) : hooks_(std::move(hooks)) {
    device_ = hooks_.MakeDevice();
    database_ = hooks_.BinaryTextPath.empty() ? std::make_unique<TagDatabase>()
                                              : std::make_unique<TagDatabase>(hooks_.BinaryTextPath);
    opc_ = hooks_.MakeOpc();
    // The callbacks capture this and look up device_ and opc_ at call time, so the gateway must
    // stay at its address and both members must exist when the database calls them.
    TagDatabaseHooks dbHooks;
    dbHooks.InsertObjects = [this](char** texts, int32_t* results, int count) {
        return device_->InsertObjects(texts, results, count);
    };
    dbHooks.DeleteObject = [this](int32_t device, int32_t type, int32_t instance) {
        device_->DeleteObject(device, type, instance);
    };
    dbHooks.RemoveOpcTag = [this](const std::string& tagName) { return opc_->RemoveOpcTag(tagName); };
    database_->SetHooks(std::move(dbHooks));
}

// Members go in reverse order: OPC connections, database, device.
Gateway::~Gateway() {
    opc_.reset();
    database_.reset();
    device_.reset();
}

int64_t Gateway::Now() const {
    return hooks_.Now ? hooks_.Now() : static_cast<int64_t>(std::time(nullptr));
}

void Gateway::Create() {
    // Zero lets the first change of the device be saved without a wait, whereas the first start
    // retry has to wait a full kRetrySeconds.
    lastObjectsSaveTime_ = 0;
    lastRetryTime_ = Now();
    deviceStartResult_ = device_->StartDevice(true);
    // Set before the document is opened, because ticks made during the load would otherwise return
    // at once.
    timerRunning_ = true;
    OpenStartupDocument();
}

void Gateway::StartGateway(bool restart) {
    // Stays false until the load is over. Tick itself can call this method, and the load dialog
    // may tick again from inside; those nested ticks then return immediately.
    timerRunning_ = false;
    StopGateway();
    deviceStartResult_ = device_->StartDevice(restart);
    OpenStartupDocument();
    timerRunning_ = true;
}

void Gateway::OpenStartupDocument() {
    const std::string defaultPath = ProgramFile(kTagDocumentFileName);
    RegistryString fileName(std::string(kProgramRegistryKey) + kTagDocumentRegistryValue, defaultPath);
    LoadTagDocument(*database_, device_->DeviceInstance(), fileName.get());
    ReadObjectFlags(*database_, *device_); // values flow during the load
    RunTagLoadDialog(TagLoadMode::Load, nullptr);
    database_->BindAllTagHandles();
    PublishTagStates(*database_, *device_, *opc_);
    ReturnFreedMemory(); // what reading and loading a large document took for a moment
    if (hooks_.TagsChanged)
        hooks_.TagsChanged();
}

void Gateway::StopGateway() {
    // Connections go first, so no item delivers values into a database being cleared. The pending
    // handles belong to those connections and are dropped with them.
    opc_->RemoveAllConnections();
    pendingAccess_.Clear();
    database_->ClearForStop();
    device_->StopDevice();
    ClearLog();
}

void Gateway::Close() {
    // Must come before StopGateway, while the device still runs with its objects.
    device_->SaveObjectsFile();
    lastObjectsSaveTime_ = Now();
    StopGateway();
    timerRunning_ = false;
}

AutoCreateReport Gateway::RunAutoCreate(const AutoCreateSettings& settings) {
    RunTagLoadDialog(TagLoadMode::AutoCreate, &settings);
    database_->BindAllTagHandles();
    PublishTagStates(*database_, *device_, *opc_);
    ReturnFreedMemory();
    if (hooks_.TagsChanged)
        hooks_.TagsChanged();
    // Marks the document as modified even if no tag was added.
    database_->SetModified(1);
    // Filled by the worker, which RunTagLoadDialog has joined by now.
    return autoCreateReport_;
}

int Gateway::RunTagLoadDialog(TagLoadMode mode, const AutoCreateSettings* settings) {
    std::unique_ptr<TagLoadDialog> dialog =
        hooks_.MakeTagLoadDialog ? hooks_.MakeTagLoadDialog(mode) : std::make_unique<TickingTagLoadDialog>(*this);
    database_->SetUpdatesEnabled(0);
    tagLoadRunning_ = true;
    // Polled while the worker runs and therefore atomic. The plain flag below is written by the
    // worker and read after the join, which orders the two accesses.
    std::atomic<bool> done{false};
    bool changedDuringLoad = false;
    // Nothing else changes records, indexes or items meanwhile: the worker
    // applies the values of the items added so far.
    const auto pass = [&] { changedDuringLoad |= RunUpdatePass(true); };
    std::thread worker([&] {
        if (mode == TagLoadMode::AutoCreate && settings)
            autoCreateReport_ = AutoCreateTags(*settings, *database_, *opc_, *dialog, pass);
        else if (mode == TagLoadMode::Load)
            LoadAllOpcTags(*database_, *opc_, *dialog, pass);
        done.store(true);
    });
    dialog->RunModal([&] { return done.load(); });
    // Also covers a dialog that returns early: the worker uses locals of this function by
    // reference, so it must end first.
    worker.join();
    // Merged here and not set by the worker, because Tick reads and clears valuesChanged_ on its
    // own thread during a load.
    valuesChanged_ = valuesChanged_ || changedDuringLoad;
    tagLoadRunning_ = false;
    database_->SetUpdatesEnabled(1);
    return 0;
}

PropertyWriter Gateway::DeviceWriter() {
    return [this](const std::vector<PropertyWrite>& writes) { return device_->WriteProperties(writes); };
}

// Runs on the worker during a load and from Tick otherwise. Records whose access the OPC side
// cannot tell yet go to pendingAccess_, which Tick leaves alone while updates are disabled.
bool Gateway::RunUpdatePass(bool onLoadWorker) {
    const AccessLearner learnAccess = [this](const std::vector<TagRecord*>& records) {
        pendingAccess_.Add(LearnItemAccess(*database_, *opc_, *device_, records));
    };
    return ProcessOpcUpdates(*database_, DeviceWriter(), learnAccess, onLoadWorker) != 0;
}

void Gateway::ApplyOpcUpdates() {
    if (!timerRunning_)
        return;
    // A lost server is seen before its tags' bad values arrive in the update pass.
    if (const uint64_t version = opc_->ConnectionStateVersion();
        version != connectionStateVersion_ && database_->UpdatesEnabled()) {
        // Stored only when the states are applied, so a change during a load is still seen as new
        // afterwards. The version is read before the states: a change in between causes another
        // round instead of being lost.
        connectionStateVersion_ = version;
        ApplyConnectionStates(*database_, *device_, opc_->ConnectionStates());
    }
    // Taken before the pass, as the amount of waiting work decides whether memory is returned
    // below.
    const size_t queued = UpdateQueueSize();
    if (RunUpdatePass(false))
        valuesChanged_ = true;
    // A pass over a large part of the tags (the first values, or every value
    // of a server that came back) leaves freed memory in the heaps.
    if (constexpr size_t kLargePass = 10000; queued >= kLargePass && Now() - lastMemoryReturnTime_ >= 30) {
        // Keeps a series of large passes from trimming the heap at each tick; 30 seconds must lie
        // between two returns.
        lastMemoryReturnTime_ = Now();
        ReturnFreedMemory();
    }
}

void Gateway::Tick() {
    if (!timerRunning_)
        return;
    const PropertyWriter writer = DeviceWriter();
    const OpcTagWriter opcWriter = [this](TagRecord& record) {
        // A null result means the record has no text to send, and its stored value is written
        // instead.
        const std::string* text = TextToWrite(*database_, record);
        return text ? opc_->WriteOpcText(record, *text) : opc_->WriteOpcTag(record);
    };
    ApplyOpcUpdates();
    if (ProcessBacnetWrites(*database_, opcWriter, writer))
        valuesChanged_ = true;
    // Write failures are not fetched during a load, so they wait for a later tick.
    if (database_->UpdatesEnabled()) {
        ShowRefusedOpcWrites(*database_, *device_, TakeWriteFailures());
        pendingAccess_.Tick(*database_, *opc_, *device_);
    }
    // Counts ticks, changes or not. After a refresh the next one comes at the eleventh tick at the
    // earliest; after a longer quiet time a change is shown on the tick that finds it.
    ++valueRefreshCounter_;
    // The window reads the records only once a load's worker is done with them.
    if (valuesChanged_ && valueRefreshCounter_ > 10 && !tagLoadRunning_) {
        valuesChanged_ = false;
        valueRefreshCounter_ = 0;
        if (hooks_.RefreshValues)
            hooks_.RefreshValues();
    }
    // A restart or a save would reach into the device while the worker adds objects.
    if (tagLoadRunning_)
        return;
    const int64_t now = Now();
    const bool retry = hooks_.RetryFailedStart && hooks_.RetryFailedStart();
    if (deviceStartResult_ != 0 && retry && now - lastRetryTime_ > kRetrySeconds) {
        // Set before the restart, so the interval runs from the start of an attempt, not from its
        // end.
        lastRetryTime_ = now;
        LogMessage(LogInfo, "Retrying the gateway start (BACnet device failed to start)");
        StartGateway(true);
    }
    // Under constant changes the file is written at most once per kObjectsSaveSeconds.
    if (device_->DeviceChanged() && now - lastObjectsSaveTime_ > kObjectsSaveSeconds) {
        device_->SaveObjectsFile();
        lastObjectsSaveTime_ = now;
    }
}
