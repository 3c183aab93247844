// Feeds arbitrary bytes to the device file and objects file loaders.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bacnet/bacnet_server.h"
#include "bacnet/host_flags.h"
#include "platform/registry.h"

namespace {

// Scratch directory, settings and server shared by all inputs of one process.
struct Home {
    std::string directory;
    std::string file;
    CBACnetServer* server = nullptr;
    Home() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/pontyx-fuzz-files-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        directory = pattern;
        file = directory + "/input.dat";
        // Has to precede the settings write below, so that it lands in the scratch directory.
        setenv("PONTYX_HOME", directory.c_str(), 1);
        // The device file path comes from the settings: point it at the input.
        registry::WriteString(RegistryRoot::LocalMachine, kProgramRegistryKey, "DeviceFileName", file);
        SetNoDesktop(true);
        server = new CBACnetServer;
    }
    ~Home() {
        // The server goes before the directory it works in.
        delete server;
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Home home;
    if (size > 2000000) return 0;
    std::FILE* out = std::fopen(home.file.c_str(), "wb");
    if (!out) return 0;
    // An empty input may come with a null pointer, so nothing is written then.
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);

    home.server->LoadObjectsFile(home.file);
    for (int i = 0; i < home.server->Driver().objects.Size(); ++i) {
        // Every object the loader accepted must also encode again.
        StavikBuffer again{};
        if (stavik_object_to_bytes(&again, home.server->Driver().objects.At(i)) != 0) std::abort();
        stavik_ClearBuffer(&again);
    }
    // The server outlives this input, so its objects must not reach the next one.
    home.server->Driver().ClearObjects();

    CBACnetLocalDevice device;
    // Makes sure the device loader reads the input and no other file.
    if (home.server->DeviceFilePath() != home.file) std::abort();
    home.server->LoadDeviceFile(device);
    device.PortConnectStrings().Count();
    return 0;
}
