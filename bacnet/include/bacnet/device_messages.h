// Message boxes and the port error display of the device commands.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* kQuestionCaption = "Halvorn OPC Client";

// Shows an OK box; nothing is shown without a handler or while NoDesktop is set.
using DeviceMessageHandler = std::function<void(const std::string& text, const std::string& caption)>;
void SetDeviceMessageHandler(DeviceMessageHandler handler);
void ShowDeviceMessage(const std::string& text, const std::string& caption);

// The port start-up error, shown by the configuration library.
void DisplayPortError(const char* text);
