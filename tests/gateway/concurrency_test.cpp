// A tag load or automatic creation changes records on its worker while the
// tick keeps running and other threads keep queueing values and writes; run
// under the thread sanitizer by `make tsan`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "engine/gateway/gateway.h"
#include "gateway_fixture.h"

namespace {

// Runs a real Gateway over the recording device and scripted OPC server while a second thread
// feeds the process-wide queues, once with write-backs and once with item values. Each test starts
// its feeder before the load or automatic creation, raises a stop flag and joins the thread when
// that work returns, then calls Tick once more to handle what is still queued. Only after that do
// the checks compare what was queued with what arrived. Device and OPC state are declared before
// the gateway because its parts keep references to them, and the queues are drained at both ends
// so that no entry leaks into another test.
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

// The worker of a tag load or an automatic creation applies values of the
// items it has added while a server thread keeps delivering them: each
// record ends with its item's newest value.
TEST(GatewayConcurrency, ValuesFlowWhileTheLoadAddsItems) {
    // Both modes must end with the same tags 0 to 1999. Load gets them from a document that Create
    // reads at startup; AutoCreate writes no document and fills the address space that
    // RunAutoCreate goes through.
    for (const TagLoadMode mode : {TagLoadMode::Load, TagLoadMode::AutoCreate}) {
        SCOPED_TRACE(mode == TagLoadMode::Load ? "load" : "automatic creation");
        TempHome home;
        DrainQueues();
        constexpr int kTags = 2000;
        RecordingDevice::Shared device;
        ScriptedOpc::Shared opc;
        if (mode == TagLoadMode::Load) {
            std::ofstream out(home.file("OPC_Tags.csv"), std::ios::binary);
            out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n";
            for (int i = 0; i < kTags; ++i)
                out << "\\Sim\\T" << i << ",2," << i << ",T" << i << "\r\n";
        } else {
            for (int i = 0; i < kTags; ++i)
                opc.items.push_back({"Item" + std::to_string(i), VT_R4, 2});
        }
        GatewayHooks hooks;
        hooks.MakeDevice = [&] { return std::make_unique<RecordingDevice>(device); };
        hooks.MakeOpc = [&] { return std::make_unique<ScriptedOpc>(opc); };
        hooks.BinaryTextPath = home.file("binary_values.txt");
        Gateway gateway(std::move(hooks)); // the default dialog keeps ticking

        std::atomic<bool> stop{false};
        // Written only by the server thread and read only after its join, so it needs no lock.
        std::map<int32_t, float> newest; // item handle -> last value sent
        std::atomic<int> duringLoad{0};
        std::thread server([&] {
            for (int sent = 1; !stop.load(); ++sent) {
                size_t loaded = 0;
                {
                    std::lock_guard lock(opc.mutex);
                    loaded = opc.loaded.size();
                }
                // Until one item is loaded there is no handle to send to, and the modulo below
                // would divide by zero.
                if (loaded == 0) {
                    std::this_thread::yield();
                    continue;
                }
                UpdateEntry entry;
                entry.GroupHandle = 7;
                // Handles count up from 100 in load order, so an index below loaded names an item
                // that has already been added. The prime factor scatters the values: with 1000
                // items loaded, sent = 1 gives 7919 % 1000 = 919, handle 1019.
                entry.ItemHandle = 100 + static_cast<int32_t>(static_cast<size_t>(sent * 7919) % loaded);
                entry.Value = Variant::FromFloat(static_cast<float>(sent));
                entry.Quality = 192;
                newest[entry.ItemHandle] = static_cast<float>(sent);
                PushUpdate(std::move(entry));
                // Uses the count taken before the push, so the value is known to have been made
                // before the last item was loaded.
                if (loaded < static_cast<size_t>(kTags))
                    duringLoad.fetch_add(1);
            }
        });
        // Halfway through, the load waits until values have come during it.
        opc.afterLoad = [&](size_t loaded) {
            // Only the call for item 1000 waits; for other counts the condition is false at once.
            // The hook runs outside the OPC mutex, which the server thread needs to read the
            // loaded count. The deadline turns a stall into a failed duringLoad check instead of a
            // hang.
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 loaded == kTags / 2 && duringLoad.load() == 0 && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        gateway.Create();
        if (mode == TagLoadMode::AutoCreate) {
            AutoCreateSettings settings;
            settings.ServerName = "Sim";
            gateway.RunAutoCreate(settings);
        }
        stop.store(true);
        server.join();
        // The server may have pushed values after the worker's last pass; this tick applies them
        // before the queue size is checked.
        gateway.Tick();

        EXPECT_GT(duringLoad.load(), 0);
        EXPECT_EQ(UpdateQueueSize(), 0u);
        int checked = 0;
        gateway.Database().ForEachTag([&](const TagRecord& record) {
            auto it = newest.find(record.ItemHandle);
            if (it == newest.end())
                return;
            ++checked;
            EXPECT_FLOAT_EQ(record.ValueAsReal(), it->second) << record.TagName.c_str();
        });
        // Fails if a handle that was sent a value belongs to no record, which the loop above would
        // pass over in silence.
        EXPECT_EQ(checked, static_cast<int>(newest.size()));
        DrainQueues();
    }
}

} // namespace
