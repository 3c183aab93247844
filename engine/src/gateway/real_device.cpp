/*
 * Adapts the BACnet server object and the stack's C functions to the GatewayDevice interface.
 * Start, stop, save and delete go through the owned server, while property batches go to the batch
 * functions and inserts straight to the stack. The started flag follows the last start or stop and
 * decides whether a device instance is reported.
 */
#include <vector>

#include "bacnet/bacnet_server.h"
#include "engine/gateway/property_batch.h"
#include "engine/gateway/real_parts.h"

namespace {

class StackDevice : public GatewayDevice {
public:
    int StartDevice(bool restart) override {
        // A failed restart also clears started_, so DeviceInstance then gives -1 even if an
        // earlier start had succeeded.
        started_ = server_.StartDevice(restart) == 0;
        return started_ ? 0 : -1;
    }
    void StopDevice() override {
        server_.StopDevice();
        started_ = false;
    }
    int SaveObjectsFile() override { return server_.SaveObjectsFile(); }
    bool DeviceChanged() const override { return CBACnetServer::DeviceChanged(); }
    // -1 stands for no running device; the stack is asked for its id only after a successful
    // start.
    int32_t DeviceInstance() const override { return started_ ? stavik_device_id() : -1; }
    void DeleteObject(int32_t device, int32_t type, int32_t instance) override {
        server_.DeleteDeviceObject(device, type, instance);
    }
    int WriteProperties(const std::vector<PropertyWrite>& writes) override { return WritePropertyBatch(writes); }
    int InsertObjects(char** texts, int32_t* results, int count) override {
        return stavik_insert_object(texts, results, count);
    }
    int ReadProperties(std::vector<PropertyWrite>& reads) override { return ReadPropertyBatch(reads); }
    int RefuseNetworkWrites(const std::vector<PropertyKey>& properties) override {
        constexpr int32_t kErrorClassProperty = 2, kWriteAccessDenied = 40;
        int result = 0;
        // one call per run of keys of the same device
        for (size_t begin = 0; begin < properties.size();) {
            // Only neighbouring keys share a call: devices 5, 5, 7, 5 give three calls. Keys
            // grouped by device keep the number of calls low, and an empty list makes none and
            // returns 0.
            const int32_t device = properties[begin].DeviceInstance;
            std::vector<StavikWriteRefusal> refusals;
            size_t end = begin;
            for (; end < properties.size() && properties[end].DeviceInstance == device; ++end) {
                const PropertyKey& key = properties[end];
                refusals.push_back({key.ObjectType, key.Instance, static_cast<uint32_t>(key.PropertyId),
                                    kErrorClassProperty, kWriteAccessDenied, -1});
            }
            // A failed run does not stop the later ones; the -1 stays in result, so the caller
            // learns that at least one run failed but not which.
            if (stavik_refuse_network_writes(device, refusals.data(), static_cast<int>(refusals.size())) != 0)
                result = -1;
            // end lies at least one past begin, because the first key matches its own device, so
            // the outer loop moves forward on each round.
            begin = end;
        }
        return result;
    }

private:
    CBACnetServer server_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<GatewayDevice> MakeStackDevice() { return std::make_unique<StackDevice>(); }
