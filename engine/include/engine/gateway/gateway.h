// The gateway: owns, in this order, the BACnet device, the tag database and
// the OPC connections; starts and stops them, and runs the 10 ms tick.  The
// main window owns one and adds only what is visual; the headless host owns
// one directly.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>

#include "engine/gateway/auto_create.h"
#include "engine/gateway/gateway_parts.h"
#include "engine/gateway/item_access.h"
#include "engine/gateway/tag_load.h"
#include "engine/gateway/value_passes.h"
#include "engine/tag_database.h"

struct GatewayHooks {
    std::function<std::unique_ptr<GatewayDevice>()> MakeDevice;
    std::function<std::unique_ptr<GatewayOpc>()> MakeOpc;
    // Builds the progress dialog of one tag load run (modal; keeps ticking).
    std::function<std::unique_ptr<TagLoadDialog>(TagLoadMode mode)> MakeTagLoadDialog;
    // Path of the binary text map; empty: the program directory's file.
    std::string BinaryTextPath;
    // Calendar seconds; default time().
    std::function<int64_t()> Now;
    // The tag tree and list after a start; the Value column after changes.
    std::function<void()> TagsChanged;
    std::function<void()> RefreshValues;
    // Whether a failed device start is retried (RunsAsService).
    std::function<bool()> RetryFailedStart;
};

class Gateway {
public:
    static constexpr int kTickMilliseconds = 10;
    static constexpr int64_t kRetrySeconds = 30;
    static constexpr int64_t kObjectsSaveSeconds = 30;

    explicit Gateway(GatewayHooks hooks);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // The main window's creation steps: device start, timer, startup document.
    void Create();
    // restart: 0 when a document is opened; 1 after port or device changes
    // and for the retry of a failed start.
    void StartGateway(bool restart);
    // The first-start form: document, OPC items, indexes; no stop, no device
    // start, no timer change.
    void OpenStartupDocument();
    // OPC connections removed, database cleared, device stopped, log cleared.
    void StopGateway();
    // The engine steps of the closing sequence: objects file saved, gateway
    // stopped.  Nothing is asked.
    void Close();

    // One 10 ms tick (does nothing while the timer is off).
    void Tick();
    // The tick's first step: connection states and the OPC values queued so
    // far.  A host may run it between ticks when values arrive.
    void ApplyOpcUpdates();
    bool TimerRunning() const { return timerRunning_; }

    // Automatic creation of a whole server in the tag load dialog, then the
    // handles are bound and the database is marked modified.
    AutoCreateReport RunAutoCreate(const AutoCreateSettings& settings);
    // Sets UpdatesEnabled to 0, runs the dialog with its worker, sets it back.
    // A load's worker applies the values of the items it has loaded itself.
    int RunTagLoadDialog(TagLoadMode mode, const AutoCreateSettings* settings);
    // What the last automatic creation did.
    const AutoCreateReport& LastAutoCreateReport() const { return autoCreateReport_; }

    int DeviceStartResult() const { return deviceStartResult_; }
    GatewayDevice& Device() { return *device_; }
    TagDatabase& Database() { return *database_; }
    GatewayOpc& Opc() { return *opc_; }

private:
    int64_t Now() const;
    PropertyWriter DeviceWriter();
    // The update pass into the device; true when it ran to the end.
    bool RunUpdatePass(bool onLoadWorker);
    GatewayHooks hooks_;
    std::unique_ptr<GatewayDevice> device_;
    std::unique_ptr<TagDatabase> database_;
    std::unique_ptr<GatewayOpc> opc_;
    int deviceStartResult_ = 0;
    int64_t lastRetryTime_ = 0;
    int64_t lastObjectsSaveTime_ = 0;
    int64_t lastMemoryReturnTime_ = 0;
    bool timerRunning_ = false;
    bool valuesChanged_ = false;
    int valueRefreshCounter_ = 10;
    bool tagLoadRunning_ = false;
    AutoCreateReport autoCreateReport_;
    uint64_t connectionStateVersion_ = 0;
    PendingItemAccess pendingAccess_;
};
