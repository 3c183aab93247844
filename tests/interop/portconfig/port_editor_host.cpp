// The port and device settings commands of the program with their real
// dialogs (offscreen), driven through the widgets, then the device started
// on the result for the interop test:
//   port_editor_host <udp port>  prints "STARTED <result> <instance>" and
//   runs until stdin closes or says "quit".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <QApplication>
#include <QTreeWidget>

#include "bacnet/bacnet_server.h"
#include "modal_script.h"
#include "portconfig/port_dialogs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <udp port 47808..47812>\n", argv[0]);
        return 2;
    }
    const QString port = argv[1];
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CBACnetServer server;

    // Ports: the default port moved to 127.0.0.1 and the given UDP port; a
    // second BACnet/IP port on the same UDP port is refused first.
    const auto loopbackPort = [&port](PortSheet* sheet, const QString& network, const QString& name) {
        PortPage* page = sheet->Page(0);
        SetText(page, "1201", network);
        SetText(page, "1202", name);
        SetText(page, "1207", port);
        Choose(page, "1208", "127.0.0.1");
        SetText(page, "1209", "255.0.0.0");
        Click(sheet, "1");
    };
    ModalScript ports;
    ports
        .On<PortListDialog>([](PortListDialog* list) {
            auto* rows = Child<QTreeWidget>(list, "1216");
            rows->setCurrentItem(rows->topLevelItem(0));
            emit rows->itemDoubleClicked(rows->topLevelItem(0), 0);
        })
        .On<PortSheet>([&](PortSheet* sheet) { loopbackPort(sheet, "1", "Loopback"); })
        .On<PortListDialog>([](PortListDialog* list) { Click(list, "1217"); })
        .On<PortSheet>([&](PortSheet* sheet) { loopbackPort(sheet, "2", "Second"); })
        .Answer()
        .On<PortSheet>([](PortSheet* sheet) { Click(sheet, "2"); })
        .On<PortListDialog>([](PortListDialog* list) { Click(list, "1"); });
    const bool portsChanged = server.EditPortSettings();
    const bool refused = ports.boxes.size() == 1 && ports.boxes[0].text == "The UDP Port Number is already in use!";

    ModalScript device;
    device.On<DeviceDialog>([](DeviceDialog* dialog) {
        SetText(dialog, "1220", "Edited in the dialog");
        SetText(dialog, "1221", "4711");
        SetText(dialog, "1222", "4000");
        Click(dialog, "1");
    });
    const bool deviceChanged = server.EditDeviceSettings();

    std::printf("EDITED %d %d %d\n", portsChanged && ports.Done(), refused, deviceChanged && device.Done());
    const int started = server.StartDevice(false);
    std::printf("STARTED %d %d\n", started, stavik_device_id());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    server.StopDevice();
    return 0;
}
