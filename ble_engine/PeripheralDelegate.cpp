/*
 * Answers each peripheral operation with a not-implemented error status; the constructor only
 * keeps the context, by reference, so the context must outlive the delegate.
 */
#include "PeripheralDelegate.h"

namespace ble {
namespace {
Status notImplemented() {
  return Status::error(Errors::kNotImplemented);
}
}  // namespace

PeripheralDelegate::PeripheralDelegate(EngineContext& context) : context_(context) {}

Status PeripheralDelegate::startAdvertising(const std::string&) {
  return notImplemented();
}
Status PeripheralDelegate::stopAdvertising() {
  return notImplemented();
}
TextResult PeripheralDelegate::get(const std::string&, const std::string&, const std::string&) {
  return notImplemented();
}
Status PeripheralDelegate::set(const std::string&, const std::string&, const std::string&,
                               const std::string&) {
  return notImplemented();
}

}  // namespace ble
