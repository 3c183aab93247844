// The local BACnet device of one main window: settings, files, start and stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bacnet/bacnet_wrappers.h"

class CBACnetServer {
public:
    static constexpr int kOptionWords = 66;

    // Stack memory, the driver's tables, the logging switch and the three paths.
    CBACnetServer();
    virtual ~CBACnetServer();
    CBACnetServer(const CBACnetServer&) = delete;
    CBACnetServer& operator=(const CBACnetServer&) = delete;

    // 0 when the device runs, -1 when the stack did not start.
    int StartDevice(bool restart);
    void StopDevice();
    // The steps of StartDevice before the stack starts: the object table then
    // holds the Device record, its ports and the internal objects.
    void PrepareDevice(bool restart);

    // The device settings and port settings commands: true when a change
    // was accepted (the caller restarts the gateway).
    bool EditDeviceSettings();
    bool EditPortSettings();

    // The device file into / from the Device record of device; LoadDeviceFile
    // gives 0 when the file was decoded (otherwise nothing changed).
    int LoadDeviceFile(CBACnetLocalDevice& device) const;
    // A device file exists but cannot be read (logged): the device then
    // does not start, so that it never runs on other settings than the user's.
    bool DeviceFileUnusable() const;
    int SaveDeviceFile(CBACnetLocalDevice& device) const;

    // Objects of the device and the objects file.
    int SaveObjectsFile();
    int WriteObjectsFile(const std::string& path, bool refresh);
    int LoadObjectsFile(const std::string& path);
    // The objects of a device, or of the hosted devices, into the table.
    int ReadDeviceObjects(int32_t device);
    int ReadHostedDevices();
    void DeleteDeviceObject(int32_t device, int32_t type, int32_t instance);
    static bool DeviceChanged();
    // Device instance, APDU settings and name from the registry defaults.
    static void ApplyDeviceDefaults(CBACnetLocalDevice& device);

    BACnetDriver& Driver() { return m_driver; }
    bool Logging() const { return m_logging != 0; }
    const std::string& LogFilePath() const { return m_logFilePath; }
    const std::string& DeviceFilePath() const { return m_deviceFilePath; }
    const std::string& ObjectsFilePath() const { return m_objectsFilePath; }

private:
    void ApplyDefaults();
    void PrepareLogObject();
    void RewriteBacnetIpPorts();
    int StartStack();
    // The registry's password for DeviceCommunicationControl and ReinitializeDevice, to the stack.
    static void ApplyDevicePassword();
    void SendEndOfRestore(int32_t deviceInstance);
    // Reads a list of object identifiers of a Device object and visits each element.
    bool ForEachListedObject(int32_t device, int32_t property,
                             const std::function<void(const BACnetData* element)>& visit);
    // The identifiers of a device's Object_List, or of every hosted device's.
    bool ListDeviceObjects(int32_t device, std::vector<StavikObjectKey>& keys);
    bool ListHostedDeviceObjects(std::vector<StavikObjectKey>& keys);
    void SaveDevicePathSetting() const;
    bool EditWith(bool ports);

    BACnetDriver m_driver;
    uint32_t m_options[kOptionWords] = {};
    uint32_t m_logging = 0;
    std::string m_logFilePath;
    std::string m_deviceFilePath;
    std::string m_objectsFilePath;
};
