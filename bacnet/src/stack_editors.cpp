// The stack's editing entry points, served by whichever editor is installed.
#include <mutex>

#include "bacnet/bacnet_wrappers.h"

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
    return editor ? editor(device) : -1;
}

int stavik_edit_ports_ex(CBACnetLocalDevice device, bool flag) {
    StackPortsEditor editor;
    {
        std::lock_guard lock(g_editorMutex);
        editor = g_portsEditor;
    }
    return editor ? editor(device, flag) : -1;
}
