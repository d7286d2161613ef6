#pragma once

#include <memory>
#include <vector>

#include "net_plugin/connections/Connection.h"

// The open connections, the id counter shared with servers, and the reaper thread that closes
// connections that stayed idle too long or that the peer finished.
namespace halyon {

// The next id of a connection or server (1 after startTimeouts).
int nextId();

void addConnection(std::shared_ptr<Connection> connection);
void removeConnection(const Connection* connection);
std::shared_ptr<Connection> findConnection(int id);
// The open connections: registered, with an id above 0, not finished.
int countConns();
// Every registered connection, for walks that must not hold the list's lock.
std::vector<std::shared_ptr<Connection>> connectionsSnapshot();

// Closes the connection (giving back its descriptor, joining its threads) and removes it from
// the registry once nothing needs the record (Connection::isSpent): until its close handler
// has been started, the reaper keeps it registered and drops it on a later pass. 0, or
// kErrParameters for none. Never holds the list's lock while closing.
int closeConnection(const std::shared_ptr<Connection>& connection);

// Called by a server connection's handler thread as it ends: the reaper closes the connection
// at once when it is due (finished with nothing queued), without waiting for its next round, so
// a peer that has left holds no thread. Never closes from the caller's thread, which the close
// joins; never throws.
void reapWhenDue(const Connection* connection);

// Resets the id counter to 1 and starts the reaper (every 3 seconds).
void startTimeouts();
// Stops and joins the reaper, which closes every remaining connection on its way out.
void stopTimeouts();

}  // namespace halyon
