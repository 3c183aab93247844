// The gateway's local device without the rest of the program, driven line by
// line on stdin for the interop test:
//   start <restart 0|1> | stop | save | insert <creation text> | writebacks |
//   port <connect string> (the port settings command with this one port) | quit
// With --logging the stack's log is switched on first.
// Every command answers one line on stdout.
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "bacnet/bacnet_server.h"
#include "bacnet/host_flags.h"
#include "engine/gateway_queues.h"
#include "platform/registry.h"

int main(int argc, char** argv) {
    SetNoDesktop(true);
    // --logging: the stack's log on, as the options dialog would store it.
    if (argc > 1 && std::string(argv[1]) == "--logging")
        registry::WriteDword(RegistryRoot::LocalMachine, kProgramRegistryKey, "logging", 1);
    CBACnetServer server;
    std::printf("READY\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, rest;
        words >> command;
        std::getline(words >> std::ws, rest);
        if (command == "start") {
            std::printf("STARTED %d %d\n", server.StartDevice(rest == "1"), stavik_device_id());
        } else if (command == "stop") {
            server.StopDevice();
            std::printf("STOPPED\n");
        } else if (command == "save") {
            server.SaveObjectsFile();
            std::printf("SAVED %d\n", CBACnetServer::DeviceChanged() ? 1 : 0);
        } else if (command == "insert") {
            char* texts[] = {rest.data()};
            int32_t result = -1;
            stavik_insert_object(texts, &result, 1);
            std::printf("INSERTED %d\n", result);
        } else if (command == "writebacks") {
            WriteBackEntry entry;
            std::string out = "WRITEBACKS";
            while (PopWriteBack(entry) == 0) {
                char* text = stavik_string_get(&entry.Value);
                out += " " + std::to_string(entry.ObjectType) + ":" + std::to_string(entry.Instance) + "=" +
                       (text ? text : "?") + "/" + std::to_string(entry.Status);
                stavik_string_destroy(text);
                ReleaseWriteBack(entry);
            }
            std::printf("%s\n", out.c_str());
        } else if (command == "port") {
            SetStackPortsEditor([&rest](CBACnetLocalDevice device, bool) {
                CSequenceOfCharacterString ports = device.PortConnectStrings();
                stavik_ClearBACnetDataType(ports.Get());
                return ports.Append(rest.c_str());
            });
            std::printf("PORT %d\n", server.EditPortSettings() ? 1 : 0);
        } else if (command == "quit") {
            break;
        } else {
            std::printf("UNKNOWN %s\n", command.c_str());
        }
        std::fflush(stdout);
    }
    server.StopDevice();
    return 0;
}
