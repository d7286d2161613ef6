#pragma once

#include <list>
#include <mutex>
#include <string>
#include <vector>

namespace fm_support {

// Lets one owner at a time hold a path within the process. A claim is refused while another
// object holds the path; an object's claims are released when it ends.
class GetFileSecurely {
 public:
  GetFileSecurely() = default;
  ~GetFileSecurely();
  GetFileSecurely(const GetFileSecurely&) = delete;
  GetFileSecurely& operator=(const GetFileSecurely&) = delete;

  // True when the path was free and is now held by this object. The test and the claim are
  // one step, so of two simultaneous claims exactly one succeeds.
  bool operator()(const std::string& path);

  // The two halves of a claim, each under the lock on its own.
  bool checkPath(const std::string& path);
  void setPath(const std::string& path);

  // Every claimed path, each at most once, and the lock that guards it.
  static std::list<std::string> paths;
  static std::mutex pathLock;

 private:
  std::vector<std::string> ownPaths_;
};

}  // namespace fm_support
