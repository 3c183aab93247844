/*
 * wtclient.h - C surface of the WTclient OPC client library.
 *
 * Handles are signed 32-bit integers; -1 means failure.  Strings are 8-bit,
 * zero-terminated (UTF-8).  A server name is one of:
 *   - an OPC UA endpoint URL "opc.tcp://host:port[/path]";
 *   - a server name found by discovery (FindServers) on the machine;
 *   - the name of a built-in simulation server on this machine:
 *     "Halvorn.Simulation.1" (folders Plant and Types: ramps, random values,
 *     toggling booleans, texts "ON"/"OFF", read-only and writable items of
 *     every data type), "Halvorn.Simulation.Large" (10,000 ramps and 100
 *     writable set points) or "Halvorn.Simulation.Huge" (100,000 ramps).
 * Item identifiers are NodeId texts ("ns=2;s=Plant.Boiler1.Temp") or, for
 * the simulation servers, their dotted item names.
 *
 * Callbacks are called on the library's own threads, never while the caller
 * is inside a library function on the same thread.
 */
#ifndef WTCLIENT_H
#define WTCLIENT_H

#include <stdint.h>

#include "platform/variant.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callbacks.  All three are called on threads of the library (one per
   connection, plus one per connection for asynchronous writes), never on a
   thread that is inside a library call and never while the library holds a
   lock that its functions need.  A callback must not call back into the
   library; it should copy what it needs and return.  After DisconnectOPC,
   RemoveOPCGroup or RemoveOPCItem has returned, no data change follows for
   that connection, group or item.

   Data change of one item: the first value soon after AddOPCItem, then every
   change at the group's update rate (analog items with a range: only changes
   beyond the group's percent deadband).  time_stamp is the server's time of
   the value; quality 192 is good.
   Connection loss: the callback is called at once for every item of that
   server with a bad quality (0) and the last value (VT_EMPTY when none came).
   The library then reconnects in the background with back-off and restores
   session, subscription and items; values resume with good quality on their
   own, without any call of the program.  The handles stay valid throughout. */
typedef void (*WTclientDataChangeFn)(int32_t group_handle, int32_t item_handle,
                                     const VARIANT* value, FILETIME time_stamp, uint32_t quality);
/* The server announced that it shuts down: called once per connection
   (reason is 0).  The connection stays open until DisconnectOPC; if the
   server comes back, values resume as after a connection loss. */
typedef void (*WTclientShutdownFn)(int32_t reason);
/* Failure of an asynchronous operation: code is one of WTCLIENT_ERROR_*,
   detail the item handle concerned. */
typedef void (*WTclientErrorFn)(int32_t code, int32_t detail);

/* A WriteOPCItem with async set failed (refused by the server, no
   conversion to the item's type, or the connection was lost). */
#define WTCLIENT_ERROR_WRITE_FAILED 1

void WTclientCoInit(void);
void WTclientCoUninit(void);

/* An OPC UA server is connected in the background: ConnectOPC returns a
   handle at once (-1 only for a name that can never work), groups and items
   may be added before the server is reached, and every connection that is
   not up is retried with a back-off (about 1 s growing to 30 s). */
int32_t ConnectOPC(const char* machine, const char* server, int32_t reserved);
void DisconnectOPC(int32_t server_handle);
/* 1 when the connection is up (session active, server running), 0 when
   not; reason (may be null) receives why not, empty when up. */
int32_t GetOPCConnectionState(int32_t server_handle, char* reason, int32_t reason_size);
/* Waits until the first connect attempt of the connection has ended; 1 when
   it is up, 0 when not (it is retried all the same). */
int32_t AwaitOPCConnection(int32_t server_handle);
/* Moves whenever the state of any connection changes. */
uint64_t OPCConnectionStateCounter(void);
void EnableShutdownNotification(int32_t server_handle, WTclientShutdownFn callback);
int32_t EnableOPCNotification(int32_t server_handle, WTclientDataChangeFn callback);
void EnableErrorNotification(WTclientErrorFn callback);

/* update_rate (ms) and deadband (percent) may be revised by the library. */
int32_t AddOPCGroup(int32_t server_handle, const char* group_name, uint32_t* update_rate, float* deadband);
void RemoveOPCGroup(int32_t server_handle, int32_t group_handle);
int32_t AddOPCItem(int32_t server_handle, int32_t group_handle, const char* item_id);
void RemoveOPCItem(int32_t server_handle, int32_t group_handle, int32_t item_handle);
/* The value is converted to the item's own data type before it is written.
   async non-zero: the write is queued and the call returns at once; writes of
   one connection reach the server in the order given, and a failure is
   reported through the error callback.  async 0: the call waits for the
   server's answer. */
void WriteOPCItem(int32_t server_handle, int32_t group_handle, int32_t item_handle,
                  const VARIANT* value, int32_t async);

/* The server's address space (variables below the Objects folder). */
int32_t NumberOfOPCItems(int32_t server_handle);
void GetOPCItemName(int32_t server_handle, int32_t index, char* buffer, int32_t buffer_size);
/* access: bit 1 (value 2) set when the item is writable (for OPC UA: its
   AccessLevel and the session user's UserAccessLevel both allow the current
   value to be written).  Non-zero on success. */
int32_t GetOPCItemType(int32_t server_handle, int32_t group_handle, const char* item_id,
                       VARTYPE* vartype, uint32_t* access);
/* The same access rights of an item added to the group, as the library
   learnt them with the item's type (OPC UA reads it after the item is
   monitored).  1 when known, 0 while not known or for an unknown handle;
   never waits for the server. */
int32_t GetOPCItemAccess(int32_t server_handle, int32_t group_handle, int32_t item_handle, uint32_t* access);

/* The servers of a machine (empty: this machine): the simulation servers,
   then the servers that discovery reports.  The list is kept until the next
   call; GetOPCServerName indexes it. */
int32_t NumberOfOPCServers(int32_t reserved, const char* machine);
void GetOPCServerName(int32_t index, char* buffer, int32_t buffer_size);

#ifdef __cplusplus
}
#endif

#endif /* WTCLIENT_H */
