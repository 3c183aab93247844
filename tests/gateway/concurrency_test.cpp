// Automatic creation adds records on its worker while the tick keeps
// running and the stack's thread keeps queueing writes; run under the thread
// sanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/gateway/gateway.h"
#include "gateway_fixture.h"

namespace {

TEST(GatewayConcurrency, WriteBackStaysOffTheIndexWhileAutoCreationAdds) {
    TempHome home;
    DrainQueues();
    RecordingDevice::Shared device;
    ScriptedOpc::Shared opc;
    for (int i = 0; i < 3000; ++i)
        opc.items.push_back({"Item" + std::to_string(i), VT_R4, 2}); // analog outputs 0..2999

    GatewayHooks hooks;
    hooks.MakeDevice = [&] { return std::make_unique<RecordingDevice>(device); };
    hooks.MakeOpc = [&] { return std::make_unique<ScriptedOpc>(opc); };
    hooks.BinaryTextPath = home.file("binary_values.txt");
    Gateway gateway(std::move(hooks)); // the default dialog keeps ticking
    gateway.Create();

    std::atomic<bool> stop{false};
    std::atomic<int> queued{0};
    std::thread stack([&] {
        int32_t instance = 0;
        while (!stop.load()) {
            WriteBackEntry entry;
            entry.DeviceInstance = 1234;
            entry.ObjectType = 1;
            entry.Instance = instance++ % 3000;
            entry.Value.tag = STAVIK_TYPE_REAL;
            entry.Value.u.real = 1.0f;
            PushWriteBack(entry);
            queued.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    AutoCreateSettings settings;
    settings.ServerName = "Sim";
    gateway.RunAutoCreate(settings);
    stop.store(true);
    stack.join();
    gateway.Tick();

    EXPECT_EQ(gateway.Database().TagCount(), 3000u);
    EXPECT_EQ(WriteBackQueueSize(), 0u);
    EXPECT_GT(queued.load(), 0);
    std::lock_guard lock(opc.mutex);
    EXPECT_EQ(static_cast<int>(opc.written.size()), queued.load()); // every write reached its item
    DrainQueues();
}

} // namespace
