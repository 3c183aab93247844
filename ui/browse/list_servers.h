// The OPC servers of one machine through the client library's server
// enumeration.  Safe to call from any thread: the library keeps one list
// between NumberOfOPCServers and GetOPCServerName, so calls are serialised.
#pragma once

#include <string>
#include <vector>

// machine empty: this machine.  A machine that cannot be reached lists none.
std::vector<std::string> ListServers(const std::string& machine);
