// screenshot_port_dialogs <folder>: the port list, the four port pages, the
// device dialog and the port error dialog as PNG pictures.
#include "portconfig/port_dialogs.h"

#include "bacnet/bacnet_wrappers.h"

#include <QApplication>
#include <QTabWidget>

#include <cstdio>
#include <cstring>

namespace {

// The widget is shown first and the pending events run, so that layout and painting are finished
// before the grab. An existing picture of that name is overwritten.
bool Save(QWidget& widget, const QString& folder, const char* name) {
    widget.show();
    widget.adjustSize();
    QApplication::processEvents();
    const QString path = folder + "/" + name + ".png";
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    widget.hide();
    return true;
}

// main picks entries by number later, so it relies on its five calls filling entries 0 to 4 of the
// new driver in order.
void AddPort(BACnetDriver& driver, const char* text) {
    StoreInFreePortEntry(driver.Ports(), text);
}

} // namespace

// The exit code is 2 without a folder argument, 1 when at least one picture could not be written
// and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    // Qt needs the application object before the first widget, and it must outlive all the dialogs
    // below.
    QApplication app(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = true;

    BACnetDriver driver;
    AddPort(driver, "TYPE=BACNETIP;NETWORK=1;UDPPORT=47808;ETH=0;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=120;"
                    "IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;DESCRIPTION=Plant network;");
    AddPort(driver, "TYPE=BACNETIP;NETWORK=2;UDPPORT=47809;ETH=0;BBMDMAXFOREIGNDEVICES=0;FOREIGNDEVICEEXPIRYTIME=60;"
                    "IPADDRESS=127.0.0.1;SUBNETMASK=255.0.0.0;BBMDIPADDRESS=192.168.0.4;BBMDPORTNO=47808;"
                    "DESCRIPTION=Remote site;");
    AddPort(driver, "TYPE=BACNETETHERNET;NETWORK=3;NIC=0;DESCRIPTION=;");
    AddPort(driver, "TYPE=BACNETMSTP;NETWORK=4;PORT=1;BAUDRATE=38400;DATABITS=8;STOPBITS=0;HANDSHAKING=0;TS=5;"
                    "SLOT=10;MAX_INFO_FRAMES=10;MAX_MASTER=127;MIN_OCTETS=4;NO_TOKEN=500;POLL=50;REPLY_TIMEOUT=300;"
                    "RETRY_TOKEN=1;USEAGE_DELAY=15;USEAGE_TIMEOUT=100;DESCRIPTION=Field bus;");
    AddPort(driver, "TYPE=BACNETPTP;NETWORK=5;PORT=2;BAUDRATE=19200;DATABITS=8;STOPBITS=0;HANDSHAKING=0;"
                    "DESCRIPTION=Modem;");
    {
        // The inner block destroys the dialog before the next one is made.
        PortListDialog list(driver.Ports());
        // Save stands left of the && so that it still runs after an earlier failure; one bad
        // picture does not stop the others.
        ok = Save(list, folder, "port_list") && ok;
    }
    const char* pages[] = {"port_page_bacnet_ip", "port_page_ethernet", "port_page_mstp", "port_page_ptp"};
    // The position is the tab number and the value the port entry: tab 0 shows entry 1, tab 3
    // shows entry 4. Entry 0, the plain BACnet/IP port, appears only in the port list. A port
    // added or moved above changes these numbers.
    const int sources[] = {1, 2, 3, 4}; // an entry of each kind, the foreign device port for BACnet/IP
    for (int page = 0; page < 4; ++page) {
        // The std::string is built from the raw pointer, so the entry must already hold a connect
        // string.
        const std::string start = driver.Ports()[sources[page]].connect_string;
        PortSheet sheet("Edit BACnet Port", start, driver.Ports(), page);
        ok = Save(sheet, folder, pages[page]) && ok;
    }

    CBACnetCharacterString::View(&driver.deviceName).Set("Halvorn OPC Client", 0);
    driver.deviceInstance = 1234;
    driver.apduTimeout = 2000;
    driver.apduSegmentTimeout = 2000;
    driver.apduRetries = 3;
    {
        DeviceDialog device(driver);
        ok = Save(device, folder, "device_dialog") && ok;
    }
    {
        PortErrorDialog error("Error returned from Port : \nUDP port 47808 is in use by another program\n");
        ok = Save(error, folder, "port_error_dialog") && ok;
    }
    return ok ? 0 : 1;
}
