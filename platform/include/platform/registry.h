// File-backed registry store.  HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT live
// in "machine.reg" in the program directory, HKEY_CURRENT_USER in
// $XDG_CONFIG_HOME/pontyx/user.reg (~/.config when unset).  Files are
// REGEDIT4-style text, re-read when they changed on disk, and replaced
// atomically under a file lock so that two processes never lose each
// other's values.  Key paths use backslashes and compare case-insensitively.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class RegistryRoot { LocalMachine, ClassesRoot, CurrentUser };

namespace registry {

// Result codes in the style of the Win32 registry functions.
constexpr int32_t kSuccess = 0;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kInvalidData = 13;

std::optional<uint32_t> ReadDword(RegistryRoot root, const std::string& key, const std::string& name);
std::optional<std::string> ReadString(RegistryRoot root, const std::string& key, const std::string& name);
std::optional<std::vector<uint8_t>> ReadBinary(RegistryRoot root, const std::string& key, const std::string& name);
bool KeyExists(RegistryRoot root, const std::string& key);
bool ValueExists(RegistryRoot root, const std::string& key, const std::string& name);
// Names of the keys directly below key, in file order, each once.
std::vector<std::string> SubkeyNames(RegistryRoot root, const std::string& key);

// One key name holding any text (a server URL): '%', '[', ']' and '\' are
// written as %25, %5B, %5D and %5C; TextOfKeyName reverses it.
std::string KeyNameFor(const std::string& text);
std::string TextOfKeyName(const std::string& name);

// Each write creates the key when missing and returns a result code.
int32_t WriteDword(RegistryRoot root, const std::string& key, const std::string& name, uint32_t value);
int32_t WriteString(RegistryRoot root, const std::string& key, const std::string& name, const std::string& value);
int32_t WriteBinary(RegistryRoot root, const std::string& key, const std::string& name, const std::vector<uint8_t>& value);
int32_t DeleteValue(RegistryRoot root, const std::string& key, const std::string& name);
// Deletes the key with all its subkeys and values.
int32_t DeleteKey(RegistryRoot root, const std::string& key);

// Paths of the backing files (tests point them elsewhere through
// $PONTYX_HOME and $XDG_CONFIG_HOME).
std::string MachineFilePath();
std::string UserFilePath();
// Forget cached file contents (after the environment changed).
void ResetCache();

} // namespace registry

// The program's key below HKEY_LOCAL_MACHINE / HKEY_CURRENT_USER.
inline constexpr const char* kProgramRegistryKey = "Software\\Halvorn\\Halvorn BACnet OPC Client\\";

// One value bound to a full path (key path, then the value name after the
// last backslash), a root and a default.  Loaded on construction; get falls
// back to the default silently and never creates the value; set keeps the
// value in memory (get returns it) until save writes it.
template <typename T>
class RegistryValue {
public:
    RegistryValue(const std::string& fullPath, const T& defaultValue, bool alwaysReload = false,
                  RegistryRoot root = RegistryRoot::LocalMachine);
    T get();
    operator T() { return get(); }
    void set(const T& value);
    int32_t save();
    bool loaded() const { return loaded_; }

private:
    void load();
    RegistryRoot root_;
    std::string key_, name_;
    T value_, default_;
    bool loaded_ = false, alwaysReload_;
    bool pending_ = false; // set but not saved
};

extern template class RegistryValue<uint32_t>;
extern template class RegistryValue<std::string>;
using RegistryDword = RegistryValue<uint32_t>;   // REG_DWORD
using RegistryString = RegistryValue<std::string>; // REG_SZ
