// What this machine offers the port pages: its IPv4 addresses and its
// network adapters, as the stack lists them.
#pragma once

#include <string>
#include <vector>

struct LocalIpAddress {
    std::string address; // "%d.%d.%d.%d"
    std::string mask;
};

// In the order the stack gives them; empty when it cannot list them.
std::vector<LocalIpAddress> LocalIpAddresses();

// The address list's choice for ip: the entry equal to it, else the first,
// else -1 (no addresses).
int ChosenAddress(const std::vector<LocalIpAddress>& addresses, const std::string& ip);
// The mask a page offers for an empty subnet mask: the chosen address's,
// or "0.0.0.0" without addresses.
std::string OfferedSubnetMask(const std::vector<LocalIpAddress>& addresses, const std::string& ip);

struct LocalAdapter {
    int position; // the NIC value of a port on this adapter
    std::string description;
};

inline constexpr int kMaxAdapters = 16;

// The adapters of the first kMaxAdapters records.  false, with the stack's
// error text, when it cannot list them.
bool LocalAdapters(std::vector<LocalAdapter>& adapters, std::string& error);
