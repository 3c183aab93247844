// The stack's editing entry points, served by the editor installed, else by
// the configuration library's dialogs (never while the desktop is off limits).
#include <mutex>

#include "bacnet/bacnet_wrappers.h"
#include "bacnet/host_flags.h"
#include "portconfig/kelvane.h"

namespace {
std::mutex g_editorMutex;
StackDeviceEditor g_deviceEditor;
StackPortsEditor g_portsEditor;
}  // namespace

void SetStackDeviceEditor(StackDeviceEditor editor) {
    std::lock_guard lock(g_editorMutex);
    g_deviceEditor = std::move(editor);
}

void SetStackPortsEditor(StackPortsEditor editor) {
    std::lock_guard lock(g_editorMutex);
    g_portsEditor = std::move(editor);
}

int stavik_edit_device(CBACnetLocalDevice device) {
    StackDeviceEditor editor;
    {
        std::lock_guard lock(g_editorMutex);
        editor = g_deviceEditor;
    }
    if (editor) return editor(device);
    return NoDesktop() ? -1 : kelvane_edit_device_ex1(device);
}

int stavik_edit_ports_ex(CBACnetLocalDevice device, bool flag) {
    StackPortsEditor editor;
    {
        std::lock_guard lock(g_editorMutex);
        editor = g_portsEditor;
    }
    if (editor) return editor(device, flag);
    return NoDesktop() ? -1 : kelvane_edit_ports_ex1(device);
}
