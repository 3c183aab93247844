/*
 * Reads, checks and prints OPC UA settings held in the registry, both the program-wide ones and
 * those of single servers. A command-line argument is first parsed into a setting whose value is
 * already in its stored form, and then written; the writer does no checking of its own and relies
 * on that. The listing reads the same keys back and turns key names into server names again.
 */
#include "ua_server_options.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/registry.h"
#include "settings_validation.h"

namespace {

// The server name passes through KeyNameFor on the way in, and UaSettingsText undoes this with
// TextOfKeyName. Both directions have to stay a pair.
std::string ServerKey(const std::string& server) {
    return std::string(kProgramRegistryKey) + "OpcUaServers\\" + registry::KeyNameFor(server);
}

struct ServerKeyName {
    const char* option;
    const char* valueName;
    bool isSwitch;
};
// A new key needs a row here, and its name added to the two error texts in ParseUaServerSetting.
// Values that need checking also need a branch there.
constexpr ServerKeyName kServerKeys[] = {
    {"security-mode", setting_names::kUaSecurityMode, false},
    {"user", setting_names::kUaUserName, false},
    {"password-file", setting_names::kUaPasswordFile, false},
    {"allow-clear-text-password", setting_names::kUaAllowClearText, true},
};

std::optional<std::string> Text(const std::string& key, const char* name) {
    return registry::ReadString(RegistryRoot::LocalMachine, key, name);
}

// An absent name and an empty one both mean anonymous.
std::string UserText(const std::optional<std::string>& user) {
    return user && !user->empty() ? *user : "(anonymous)";
}

} // namespace

std::optional<std::string> UaSecurityModeName(const std::string& text) {
    // Returns the spelling of this list, not the caller's: "signandencrypt" becomes
    // "SignAndEncrypt".
    for (const char* mode : {"None", "Sign", "SignAndEncrypt"})
        if (strcasecmp(text.c_str(), mode) == 0)
            return mode;
    return std::nullopt;
}

std::string UaPasswordFileProblem(const std::string& path) {
    if (!path.empty() && access(path.c_str(), R_OK) != 0)
        return "The OPC UA password file " + path + " cannot be read: " + std::strerror(errno);
    return {};
}

std::optional<UaServerSetting> ParseUaServerSetting(const std::string& text, std::string& error) {
    const size_t eq = text.find('=');
    const size_t colon = eq == std::string::npos ? std::string::npos : text.rfind(':', eq);
    if (colon == std::string::npos || colon == 0) {
        error = "--opcua-server-setting takes SERVER:KEY=VALUE, KEY one of security-mode, user, password-file, "
                "allow-clear-text-password";
        return std::nullopt;
    }
    UaServerSetting setting;
    setting.server = text.substr(0, colon);
    const std::string key = text.substr(colon + 1, eq - colon - 1);
    setting.value = text.substr(eq + 1);
    // Keys are compared with their exact case, unlike the mode and switch values.
    for (const auto& k : kServerKeys)
        if (key == k.option) {
            setting.valueName = k.valueName;
            setting.isSwitch = k.isSwitch;
        }
    if (!setting.valueName) {
        error = "--opcua-server-setting: unknown key " + key +
                " (security-mode, user, password-file or allow-clear-text-password)";
        return std::nullopt;
    }
    // An empty value means removal, so it is accepted for each key before the checks below, which
    // would refuse it as a mode or a switch.
    if (setting.value.empty())
        return setting;
    // This compares pointers, not text. It holds because the table copies its pointers from the
    // same setting_names constants; a name from elsewhere with equal characters would not match.
    if (setting.valueName == setting_names::kUaSecurityMode) {
        const auto mode = UaSecurityModeName(setting.value);
        if (!mode) {
            error = "--opcua-server-setting security-mode takes None, Sign or SignAndEncrypt";
            return std::nullopt;
        }
        setting.value = *mode;
    } else if (setting.valueName == setting_names::kUaPasswordFile) {
        error = UaPasswordFileProblem(setting.value);
        if (!error.empty())
            return std::nullopt;
    } else if (setting.isSwitch) {
        const auto on = ParseSwitch(setting.value);
        if (!on) {
            error = "--opcua-server-setting allow-clear-text-password takes on or off";
            return std::nullopt;
        }
        // WriteUaServerSetting looks for exactly "1", so "on" has to be normalised here.
        setting.value = *on ? "1" : "0";
    }
    return setting;
}

// Needs a setting with valueName set, as ParseUaServerSetting returns it.
int32_t WriteUaServerSetting(const UaServerSetting& s) {
    const std::string key = ServerKey(s.server);
    if (s.value.empty()) {
        const int32_t rc = registry::DeleteValue(RegistryRoot::LocalMachine, key, s.valueName);
        // Removing a value that is not there counts as success, so the same removal can be
        // repeated.
        return rc == registry::kFileNotFound ? registry::kSuccess : rc;
    }
    if (s.isSwitch)
        return registry::WriteDword(RegistryRoot::LocalMachine, key, s.valueName, s.value == "1" ? 1 : 0);
    return registry::WriteString(RegistryRoot::LocalMachine, key, s.valueName, s.value);
}

std::string UaSettingsText() {
    const std::string global = kProgramRegistryKey;
    const auto textOr = [&](const char* name, const char* fallback) {
        // A stored empty text is shown as the fallback, just like a missing value.
        const auto v = Text(global, name);
        return v && !v->empty() ? *v : std::string(fallback);
    };
    const bool tofu =
        registry::ReadDword(RegistryRoot::LocalMachine, global, setting_names::kUaTrustOnFirstUse).value_or(0);
    std::string text = "OPC UA\n  security mode " + textOr(setting_names::kUaSecurityMode, "None") +
                       "\n  certificate folder " +
                       textOr(setting_names::kUaPkiFolder, "(default: pki in the program directory)") +
                       "\n  trust on first use " + (tofu ? "on" : "off") + "\n  user " +
                       UserText(Text(global, setting_names::kUaUserName)) + "\n  password file " +
                       textOr(setting_names::kUaPasswordFile, "(none)") + "\n";
    for (const std::string& name : registry::SubkeyNames(RegistryRoot::LocalMachine, global + "OpcUaServers")) {
        const std::string server = registry::TextOfKeyName(name);
        const std::string key = ServerKey(server);
        text += "  server " + server + ":";
        // The separator doubles as a flag: it starts as a blank and turns into a comma at the
        // first part. A blank left at the end means that nothing was added. Two parts read
        // "security mode Sign, user ann".
        const char* sep = " ";
        const auto add = [&](const std::string& part) {
            text += sep + part;
            sep = ", ";
        };
        if (const auto m = Text(key, setting_names::kUaSecurityMode))
            add("security mode " + *m);
        // A stored empty user is listed as anonymous, while a missing one adds no part.
        if (const auto u = Text(key, setting_names::kUaUserName))
            add("user " + UserText(u));
        if (const auto f = Text(key, setting_names::kUaPasswordFile))
            add("password file " + *f);
        if (registry::ReadDword(RegistryRoot::LocalMachine, key, setting_names::kUaAllowClearText).value_or(0))
            add("clear-text password allowed");
        if (*sep == ' ')
            add("(no own settings)");
        text += "\n";
    }
    return text;
}
