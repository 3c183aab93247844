// Objects file with 100,000 analog value objects: SaveObjectsFile (the
// refresh from the running device, serialisation and the atomic write) and
// the restart's LoadObjectsFile, with the file size per object.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bacnet/bacnet_server.h"
#include "bacnet/host_flags.h"
#include "../tests/bacnet/loopback_ports.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Inserts the objects in batches of 256, the size of results, so each batch has a result slot per
// object. 100,000 objects make 390 full batches and a last one of 160.
void CreateObjects(int count) {
    std::vector<std::string> texts;
    std::vector<char*> pointers;
    std::vector<int32_t> results(256);
    for (int first = 0; first < count; first += 256) {
        texts.clear();
        pointers.clear();
        for (int i = first; i < count && i < first + 256; ++i)
            texts.push_back("0;2;" + std::to_string(i) + ";Plant.Area" + std::to_string(i / 1000) + ".Temp" +
                            std::to_string(i) + ";");
        // Pointers are taken only once the batch's texts are complete, because a growing vector
        // moves its strings and would leave earlier pointers dangling.
        for (auto& text : texts) pointers.push_back(text.data());
        stavik_insert_object(pointers.data(), results.data(), static_cast<int>(pointers.size()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int objects = argc > 1 ? std::atoi(argv[1]) : 100000;
    char pattern[] = "/tmp/pontyx-bench-objects-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string home = pattern;
    // Set before the server is constructed, so that whatever looks up PONTYX_HOME from then on
    // finds the temporary directory.
    setenv("PONTYX_HOME", home.c_str(), 1);
    // With no desktop, the stack's editing calls return -1 instead of opening a dialog when no
    // editor is installed.
    SetNoDesktop(true);
    {
        // The server and device live in this inner scope, so both are destroyed before the
        // directory is removed at the end.
        CBACnetServer server;
        CBACnetLocalDevice device;
        device.ObjectName().Set("Bench Device");
        const std::string port =
            "TYPE=BACNETIP;NETWORK=1;UDPPORT=" + std::to_string(FreeUdpPort()) + ";IPADDRESS=127.0.0.1;";
        device.PortConnectStrings().Append(port.c_str());
        // The device file is saved first, and a failed save skips the start.
        if (server.SaveDeviceFile(device) != 0 || server.StartDevice(false) != 0) {
            std::fprintf(stderr, "the device did not start\n");
            return 1;
        }
        auto start = Clock::now();
        CreateObjects(objects);
        std::printf("created %d analog values in %.3f s\n", objects, Seconds(start));

        // The phases of one save, then the save as the tick runs it.
        start = Clock::now();
        // Times the steps of a save one by one; the clock restarts after each, so the three
        // figures do not overlap.
        server.ReadDeviceObjects(stavik_device_id());
        server.ReadHostedDevices();
        const double listed = Seconds(start);
        start = Clock::now();
        stavik_object_get_multi_ex(server.Driver().objects.table);
        const double filled = Seconds(start);
        start = Clock::now();
        server.WriteObjectsFile(server.ObjectsFilePath(), false);
        const double written = Seconds(start);
        // Drops the records the phases left behind, so that the save timed next does not begin
        // with them in place.
        server.Driver().ClearObjects();
        std::printf("phases: Object_List to records %.3f s, stack fills records %.3f s, serialise and write %.3f s\n",
                    listed, filled, written);

        start = Clock::now();
        server.SaveObjectsFile();
        const double save = Seconds(start);
        // Read after the timer has stopped, so the file lookup is not part of the save time.
        const auto size = std::filesystem::file_size(server.ObjectsFilePath());
        std::printf("SaveObjectsFile: %.3f s for %d objects (goal < 0.3 s)\n", save, objects);
        std::printf("objects file: %llu bytes, %.1f bytes per object (goal <= ~200)\n",
                    static_cast<unsigned long long>(size), double(size) / objects);

        // Loads into the records while the device is still running; they are cleared once their
        // number is printed.
        start = Clock::now();
        const int loaded = server.LoadObjectsFile(server.ObjectsFilePath());
        const double load = Seconds(start);
        std::printf("LoadObjectsFile: %.3f s, result %d, %d records\n", load, loaded, server.Driver().objects.Size());
        server.Driver().ClearObjects();

        server.StopDevice();
        start = Clock::now();
        // Passes true, unlike the first start, and runs after StopDevice, so this figure covers a
        // whole start.
        const int restarted = server.StartDevice(true);
        std::printf("StartDevice(restart) with the objects file: %.3f s, result %d\n", Seconds(start), restarted);
        server.StopDevice();
    }
    std::filesystem::remove_all(home);
    return 0;
}
