#include <algorithm>
#include <tuple>

#include "bacnet/bacnet_server.h"
#include "engine/gateway/real_parts.h"

namespace {

class StackDevice : public GatewayDevice {
public:
    int StartDevice(bool restart) override {
        started_ = server_.StartDevice(restart) == 0;
        return started_ ? 0 : -1;
    }
    void StopDevice() override {
        server_.StopDevice();
        started_ = false;
    }
    int SaveObjectsFile() override { return server_.SaveObjectsFile(); }
    bool DeviceChanged() const override { return CBACnetServer::DeviceChanged(); }
    int32_t DeviceInstance() const override { return started_ ? stavik_device_id() : -1; }
    void DeleteObject(int32_t device, int32_t type, int32_t instance) override {
        server_.DeleteDeviceObject(device, type, instance);
    }
    // Each object appears once per pass, so no element of the list is shared.
    // Added in the list's own order, every insert lands at its end.
    int WriteProperties(const std::vector<PropertyWrite>& writes) override {
        std::vector<const PropertyWrite*> ordered;
        ordered.reserve(writes.size());
        for (const PropertyWrite& write : writes)
            ordered.push_back(&write);
        std::sort(ordered.begin(), ordered.end(), [](const PropertyWrite* a, const PropertyWrite* b) {
            return std::tie(a->DeviceInstance, a->ObjectType, a->Instance, a->PropertyId) <
                   std::tie(b->DeviceInstance, b->ObjectType, b->Instance, b->PropertyId);
        });
        CPropertyValueList list;
        for (const PropertyWrite* write : ordered)
            if (StavikPropertyValue* element =
                    list.Add(write->DeviceInstance, write->ObjectType, write->Instance, write->PropertyId, -1))
                element->value = write->Value;
        return stavik_object_write_properties_ex(list.Handle(), 0);
    }
    int InsertObjects(char** texts, int32_t* results, int count) override {
        return stavik_insert_object(texts, results, count);
    }

private:
    CBACnetServer server_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<GatewayDevice> MakeStackDevice() { return std::make_unique<StackDevice>(); }
