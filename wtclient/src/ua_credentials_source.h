// The user identity of OPC UA sessions, from the settings of the server
// (ua_server_settings.h).  The user name is the registry value
// "OpcUaUserName" (missing or empty: anonymous).  The password is never
// kept in the registry: it is read from the file that the server's own
// "OpcUaPasswordFile" names, else from $CREDENTIALS_DIRECTORY/opcua-password
// (the service manager's credentials), else from the file that the program
// key's "OpcUaPasswordFile" names.
// The file must be a regular file that only its owner may read; its first
// line is the password.
#pragma once

#include <string>

#include "backend.h"

namespace wt {

// False (logged) when a user name is set but no usable password file exists.
bool LoadUaCredentials(UaCredentials& out, const std::string& server);

// The first line of a password file, checked as above; false (logged) when
// the file is missing, too open, not regular or longer than 1024 bytes.
bool ReadPasswordFile(const std::string& path, std::string& password);

} // namespace wt
