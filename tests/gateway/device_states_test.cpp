// Tag states against the running stack: objects the device refuses, objects
// no tag maps, and objects that never had a value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../bacnet/device_fixture.h"
#include "engine/gateway/property_batch.h"
#include "engine/gateway/real_parts.h"
#include "engine/gateway/value_passes.h"
#include "engine/gateway/tag_states.h"
#include "engine/tag_document.h"
#include "gateway_fixture.h"
#include "platform/log.h"

namespace {

using DeviceStates = ProgramHome;

void Insert(std::vector<std::string> texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    std::vector<int32_t> results(texts.size(), -1);
    ASSERT_EQ(stavik_insert_object(pointers.data(), results.data(), static_cast<int>(texts.size())), 0);
}

// What a rerun of the old automatic creation left: the objects file holds
// analog input 20 named like the tag that the document maps to analog input 0.
TEST_F(DeviceStates, ObjectsFileAndDocumentDisagree) {
    std::vector<std::string> errors;
    SetLogSink([&errors](const std::string& line) { errors.push_back(line); });
    WriteDeviceFile(*std::make_unique<CBACnetServer>(), 0, "Halvorn OPC Client", {LoopbackPort(FreeUdpPort())});
    std::unique_ptr<GatewayDevice> device = MakeStackDevice();
    ASSERT_EQ(device->StartDevice(false), 0);
    Insert({"0;0;20;\\Sim\\Temp;", "0;0;21;\\Sim\\Flow;", "0;2;4;Set point;"});

    TagDatabase db(BinaryTextMap{});
    const std::string document = Path("OPC_Tags.csv");
    {
        std::ofstream out(document, std::ios::binary);
        out << "OPC_TAG_NAME,OBJECT_TYPE,INSTANCE,OBJECT_NAME\r\n"
               "\\Sim\\Temp,0,0,\\Sim\\Temp\r\n"
               "\\Sim\\Level,0,1,\\Sim\\Level\r\n";
    }
    ASSERT_EQ(LoadTagDocument(db, 0, document), 0);

    // The refused creation names tag, object and reason, and the tag shows it.
    const TagRecord* temp = db.FindTag("\\Sim\\Temp");
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(temp->Flags & kTagNoObject);
    EXPECT_EQ(TagStateText(*temp), "no BACnet object (see the log)");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Unable to create BACnet Object (analog input 0, named \\Sim\\Temp) for OPC Tag : \\Sim\\Temp "
                         "(the object name is taken by another object of the device (duplicate-name))");

    ScriptedOpc::Shared opcState;
    ScriptedOpc opc(opcState);
    db.ForEachTag([](TagRecord& r) {
        r.GroupHandle = 7;
        r.ItemHandle = 100 + r.Instance;
    });
    db.BindAllTagHandles();
    PublishTagStates(db, *device, opc);

    // Objects of the file that no tag maps do not pose as live values; they keep their values.
    for (int instance : {20, 21})
        EXPECT_EQ(ReadText(0, 0, instance, 103), "10") << instance;
    EXPECT_EQ(ReadText(0, 2, 4, 103), "10");
    EXPECT_EQ(ReadText(0, 2, 4, 77), "Set point");
    EXPECT_NE(errors.back().find("3 BACnet Objects of the device are mapped by no OPC Tag"), std::string::npos)
        << errors.back();
    // The tag waiting for its first value shows a fault, not a good 0.
    EXPECT_EQ(ReadText(0, 0, 1, 103), "7");
    EXPECT_EQ(ReadText(0, 0, 1, 111), ReadText(0, 0, 20, 111));
    SetLogSink({});
    device->StopDevice();
}

// GoodLocalOverride is a good value: no fault, Status_Flags show overridden
// until a plain good value comes; an object out of service at the start is
// left to the workstation.
TEST_F(DeviceStates, LocalOverrideAndOutOfServiceShowInStatusFlags) {
    DrainQueues();
    WriteDeviceFile(*std::make_unique<CBACnetServer>(), 0, "Halvorn OPC Client", {LoopbackPort(FreeUdpPort())});
    std::unique_ptr<GatewayDevice> device = MakeStackDevice();
    ASSERT_EQ(device->StartDevice(false), 0);
    TagDatabase db(BinaryTextMap{});
    db.SetDeviceInstance(0);
    for (int32_t instance : {1, 2}) {
        TagRecord record;
        record.TagName = "\\Sim\\AV" + std::to_string(instance);
        record.ObjectName = record.TagName;
        record.ObjectType = 2;
        record.Instance = instance;
        record.GroupHandle = 7;
        record.ItemHandle = instance;
        ASSERT_EQ(db.AddTag(record), 0);
    }
    db.FlushCreateBatch();
    db.BindAllTagHandles();
    PropertyWrite oos{0, 2, 2, kPropOutOfService, {}};
    oos.Value.tag = STAVIK_TYPE_BOOLEAN;
    oos.Value.u.boolean = 1;
    ASSERT_EQ(WritePropertyBatch({oos}), 0);
    ScriptedOpc::Shared opcState;
    ScriptedOpc opc(opcState);
    PublishTagStates(db, *device, opc);
    EXPECT_TRUE(db.FindTag("\\Sim\\AV2")->Flags & kTagOutOfService);
    EXPECT_EQ(ReadText(0, 2, 1, 111), "{FALSE,TRUE,FALSE,FALSE}"); // no value yet: fault
    EXPECT_EQ(ReadText(0, 2, 2, 111), "{FALSE,FALSE,FALSE,TRUE}");

    auto update = [&](int32_t item, float value, uint32_t quality) {
        UpdateEntry entry;
        entry.GroupHandle = 7;
        entry.ItemHandle = item;
        entry.Value = Variant::FromFloat(value);
        entry.Quality = quality;
        PushUpdate(std::move(entry));
        ASSERT_EQ(ProcessOpcUpdates(db, WritePropertyBatch), 1);
    };
    update(1, 3.5f, 216);
    EXPECT_EQ(ReadText(0, 2, 1, 85), "3.5");
    EXPECT_EQ(ReadText(0, 2, 1, 103), "0");
    EXPECT_EQ(ReadText(0, 2, 1, 111), "{FALSE,FALSE,TRUE,FALSE}");
    update(1, 4.5f, 192);
    EXPECT_EQ(ReadText(0, 2, 1, 111), "{FALSE,FALSE,FALSE,FALSE}");

    update(2, 9.0f, 192); // out of service: the workstation's value stays
    EXPECT_EQ(ReadText(0, 2, 2, 85), "0");
    device->StopDevice();
}

} // namespace
