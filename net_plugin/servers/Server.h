#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "fmx/FMX.h"
#include "net_plugin/connections/Connection.h"
#include "net_plugin/options/ConnectionOptions.h"
#include "net_plugin/scripts/ScheduledScripts.h"
#include "net_plugin/tls/cOpenSSL.h"

// Listening servers: TCP (plain or TLS) servers whose accepted connections run on the
// connection machinery, and UDP servers that hand every received piece to their data handler.
// Each server has one thread that waits on its socket and on a wake-up that stopServer gives.
//
// The list of servers is used from the host's thread (start, stop, lookups) and at shutdown;
// lookups hand out shared ownership, so a record stays valid while a caller holds it.
namespace halyon {

class Server : public std::enable_shared_from_this<Server> {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One accept: a refused peer (server full, failed accept) is dropped; an accepted one
  // becomes a registered server connection. A TLS handshake runs on the connection's own
  // handler thread, bounded by the connection's timeout, never on the server thread. False
  // when the accept failed for want of descriptors or memory: the peer stays in the backlog
  // and the listener stays readable, so the caller rests before it looks again.
  bool listenTCP();
  // One datagram: split at the terminator's bytes, each piece decoded with the server's
  // encoding and handed to the data handler in order, waiting for each.
  void listenUDP();

  // Queues the data handler with `text` (UTF-8) as its parameter and waits until it has run,
  // until the plug-in shuts down, or until the server is stopped. The queueing result.
  int scheduleDatahandler(const std::string& text);

  // The open (not finished) registered connections that this server accepted.
  int countConn() const;

  // The command protocol of a server connection without data handler: RUN <script>,
  // EVAL <calculation>, QUIT; called on the connection's handler thread with one line.
  // RUN and EVAL are answered only to a peer on the loopback interface or one that proved
  // itself with a client certificate the server's authority verified; they run on the host's
  // thread at its next idle call.
  void executeCommand(const fmx::Text& command, Connection& connection);

  // Starts the server thread on the bound socket; false when it cannot run.
  bool startThread();
  // Ends the thread's wait and any wait for a data handler, joins the thread and closes the
  // socket.
  void stopThread();

  // The record. Settings written by the host's thread while the server runs are atomic.
  int port = 0;
  int protocol = kProtocolTcp;
  fmx::Text terminator;
  bool useDefaultTerminator = true;
  fmx::Text dataHandler;
  fmx::Text openHandler;
  fmx::Text closeHandler;
  std::atomic<int> encoding{kEncodingUtf8};
  fmx::Text fileName;
  fmx::Text scripts;
  std::atomic<bool> listening{false};
  int sock = -1;
  int id = 0;
  sockaddr_in address{};
  std::atomic<int> maxConnections{0};
  bool ssl = false;
  int sslVersion = cOpenSSL::TLS;
  cOpenSSL::Certificates certificates;
  SslContextPtr context;

 private:
  friend int start_server_tcp(int, const fmx::Text&, const fmx::Text&, bool, const fmx::Text&,
                              const fmx::Text&, const fmx::Text&, int, const fmx::Text&, int,
                              const cOpenSSL::Certificates&, bool);
  friend int start_server_udp(int, const fmx::Text&, const fmx::Text&, bool, const fmx::Text&,
                              const fmx::Text&, const fmx::Text&, int, const fmx::Text&, int,
                              const std::string&);
  friend int stopServer(int);
  friend void server(Server& record);

  bool trustsPeer(const Connection& connection) const;

  // Written by stopServer to end the thread's poll.
  int wakeFd_ = -1;
  ScriptWaitCancel scriptWait_;
  std::thread thread_;
};

// Starts a TCP server on the port (any local IPv4 address; 0 lets the system choose, and the
// record keeps the port it chose). Returns the server id, or kErrAddressInUse (no socket,
// port in use), kErrTlsHandshake (with TLS: a certificate, key or authority that does not load)
// or kErrServerListen.
int start_server_tcp(int port, const fmx::Text& fileName, const fmx::Text& terminator,
                     bool terminatorGiven, const fmx::Text& dataHandler,
                     const fmx::Text& openHandler, const fmx::Text& closeHandler, int encoding,
                     const fmx::Text& scripts, int sslVersion,
                     const cOpenSSL::Certificates& certificates, bool ssl);

// Starts a UDP server on the port: unicast (0), multicast joining `multicastGroup` (1) or
// broadcast (2). Returns the server id, kErrAddressInUse, or kErrUdpSocketType.
int start_server_udp(int port, const fmx::Text& fileName, const fmx::Text& terminator,
                     bool terminatorGiven, const fmx::Text& dataHandler,
                     const fmx::Text& openHandler, const fmx::Text& closeHandler, int encoding,
                     const fmx::Text& scripts, int udpSocketType,
                     const std::string& multicastGroup);

// The server thread's body.
void server(Server& record);

// Ends every connection the server accepted (the reaper frees them), stops and joins the
// server thread and drops the server. 0, or kErrInvalidServerId. Safe from a script that a
// connection or datagram of this very server started.
int stopServer(int id);
// Stops every server.
void stopAllServers();

// The running server with the id, or none.
std::shared_ptr<Server> findServer(int id);

// Prints "host <dotted address>:<port>" to standard output.
void print_ipv4(const sockaddr_in& address);

}  // namespace halyon
