#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "net_plugin/errors/ErrorCodes.h"

namespace halyon {

// The file exchange with the server helper: a request file written into the exchange folder,
// and the helper's reply file (the request's path followed by "_results") read back.
//
// The folder, whoever owns it, must be a directory of its own (not a link) that not every user
// may write to unless it is sticky; a folder that is not is refused with a message that says why.
// Request files are created new with owner-only access, never through a link, under names that
// no other request of any process shares; each is removed once its reply is read or the tries
// run out, since it may hold a password or a private key.
class ServerHelperExchange {
 public:
  // How the exchange waits between two tries.
  using Wait = std::function<void(std::chrono::milliseconds)>;

  static constexpr int kTries = 5;
  static constexpr std::chrono::milliseconds kTryInterval{1000};

  // Sleeps the interval: the helper gives no other sign that a reply is ready.
  static void sleepBetweenTries(std::chrono::milliseconds interval);

  explicit ServerHelperExchange(std::string folder, Wait wait = sleepBetweenTries);

  const std::string& folder() const { return folder_; }

  // True when something exists at the folder's path.
  bool helperAppInstalled() const;

  // A new request file's path: the folder, "/", the system clock in microseconds since 1970,
  // the process id and a count of the process's requests.
  std::string serverTempFilename() const;

  // Writes the request, then tries up to kTries times, kTryInterval apart, to read its reply.
  // Answers the reply object, with code and message taken from its "ErrorCode" and
  // "ErrorMessage"; or null with kHelperUnavailable, kHelperInvalidReply or
  // kHelperRequestNotText (the exchange's own codes, not the server helper's) and its message.
  nlohmann::json getResponseFromHelper(const nlohmann::json& request, int& code,
                                       std::string& message) const;

 private:
  std::string folder_;
  Wait wait_;
};

// The plug-in's exchange: the folder in use (serverDataFolder()) with real waits.
std::string serverTempFilename();
bool helperAppInstalled();
nlohmann::json getResponseFromHelper(const nlohmann::json& request, int& code,
                                     std::string& message);

}  // namespace halyon
