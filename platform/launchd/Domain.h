#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "launchd/AgentProcess.h"

namespace launchd {

// A loaded service as the domain's state folder records it.
struct ServiceRecord {
  std::string label;
  std::string plistPath;
  std::string program;
  AgentProcess process;  // pid 0 when nothing was started
};

// One user's GUI domain: a folder (owner-only) holding one file per loaded service. An open
// Domain holds the folder's lock, so commands run at the same time take turns.
class Domain {
 public:
  // Opens the folder of domain `uid` under `stateRoot`, creating what is missing.
  static std::optional<Domain> open(const std::filesystem::path& stateRoot, const std::string& uid,
                                    std::string& error);
  ~Domain();
  Domain(Domain&& other) noexcept;
  Domain& operator=(Domain&&) = delete;
  Domain(const Domain&) = delete;
  Domain& operator=(const Domain&) = delete;

  std::optional<ServiceRecord> find(const std::string& label) const;
  // The service loaded from the property list at `plistPath`, if any.
  std::optional<ServiceRecord> findByPlist(const std::string& plistPath) const;
  bool save(const ServiceRecord& record, std::string& error) const;
  void remove(const std::string& label) const;
  bool enable(const std::string& label, std::string& error) const;

  // Whether `label` can name a service file: not empty, no "/", not "." or "..".
  static bool isValidLabel(const std::string& label);

 private:
  Domain(std::filesystem::path folder, int lockFd) : folder_(std::move(folder)), lockFd_(lockFd) {}
  std::filesystem::path serviceFile(const std::string& label) const;

  std::filesystem::path folder_;
  int lockFd_ = -1;
};

}  // namespace launchd
