/*
 * Answers each central operation with a not-implemented error status, without touching the radio,
 * the queue or the discovery tables; the constructor only keeps the context.
 */
#include "CentralDelegate.h"

namespace ble {
namespace {
Status notImplemented() {
  return Status::error(Errors::kNotImplemented);
}
}  // namespace

// The context is held by reference, so it must outlive the delegate; Plugin passes its own member
// copy.
CentralDelegate::CentralDelegate(EngineContext& context) : context_(context) {}

Status CentralDelegate::startScan(const std::string&, const ScriptBinder&) {
  return notImplemented();
}
Status CentralDelegate::stopScan() {
  return notImplemented();
}
Status CentralDelegate::connect(const std::string&, const std::string&, double,
                                const ScriptBinder&) {
  return notImplemented();
}
Status CentralDelegate::disconnect(const std::string&) {
  return notImplemented();
}
TextResult CentralDelegate::read(const std::string&, const std::string&, const std::string&,
                                 const std::string&, double) {
  return notImplemented();
}
Status CentralDelegate::write(const std::string&, const std::string&, const std::string&,
                              const std::string&, const std::string&, double) {
  return notImplemented();
}
Status CentralDelegate::subscribe(const std::string&, const std::string&, const std::string&,
                                  const std::string&, const std::string&, double,
                                  const ScriptBinder&) {
  return notImplemented();
}

}  // namespace ble
