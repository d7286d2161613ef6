/*
 * Keeps two process-wide tables, each behind its own mutex and built on first use. One holds the
 * last error of each host session, the other the messages a plug-in added by code. setLastError
 * writes the function result and, when asked, the session's entry, which the getters then read.
 * getErrorMessage looks at the added rows before the built-in table.
 */
#include "fm_support/LastError.h"

#include <map>
#include <mutex>
#include <optional>

#include "fm_support/cFMUtils.h"

namespace fm_support {

namespace {

// One store for the life of the plug-in; entries are overwritten, never removed.
class LastErrorStore {
 public:
  void store(fmx::uptr session, LastError error) {
    std::lock_guard<std::mutex> lock(lock_);
    // Entries are keyed by the session id, so one session's error never shows in another session's
    // getters. A new error replaces the old one.
    _lastErrors[session] = std::move(error);
  }
  std::optional<LastError> find(fmx::uptr session) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = _lastErrors.find(session);
    if (found == _lastErrors.end()) return std::nullopt;
    // A copy is returned, so the caller still has it after the lock is released.
    return found->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<fmx::uptr, LastError> _lastErrors;
};

LastErrorStore& lastErrors() {
  static LastErrorStore store;
  return store;
}

// The rows a plug-in added to the default messages.
class AddedMessages {
 public:
  void add(std::span<const ErrorMessageRow> rows) {
    std::lock_guard<std::mutex> lock(lock_);
    // Only the views are stored, so the texts themselves must outlive the table.
    for (const ErrorMessageRow& row : rows) messages_[row.code] = row.message;
  }
  std::optional<std::string_view> find(std::int16_t code) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto found = messages_.find(code);
    if (found == messages_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex lock_;
  std::map<std::int16_t, std::string_view> messages_;
};

AddedMessages& addedMessages() {
  static AddedMessages messages;
  return messages;
}

}  // namespace

void setLastError(std::int16_t code, std::string message, fmx::Data& result,
                  const fmx::ExprEnv& env, bool storeNoError, bool useDefaultMessage) {
  // With useDefaultMessage, an empty message for code 0 becomes "0", the success result.
  if (message.empty() && useDefaultMessage) message = getErrorMessage(code);
  if (code != 0) {
    cFMUtils::FMResultFromString("?", result);
    lastErrors().store(env.SessionID(), {code, std::move(message)});
    return;
  }
  cFMUtils::FMResultFromString(message, result);
  // Without storeNoError, a success leaves the previous error in place for the getters.
  if (storeNoError) lastErrors().store(env.SessionID(), {0, "No error"});
}

void getLastErrorCode(const fmx::ExprEnv& env, fmx::Data& result) {
  const auto error = lastErrors().find(env.SessionID());
  cFMUtils::FMResultFromInt(error ? error->code : 0, result);
}

void getLastErrorMessage(const fmx::ExprEnv& env, fmx::Data& result) {
  const auto error = lastErrors().find(env.SessionID());
  cFMUtils::FMResultFromString(error ? error->message : "No error", result);
}

void addErrorMessages(std::span<const ErrorMessageRow> rows) {
  addedMessages().add(rows);
}

std::string getErrorMessage(std::int16_t code) {
  // Added rows are looked up first, so a plug-in can give -50 or any other built-in code its own
  // text.
  if (const auto added = addedMessages().find(code)) return std::string(*added);
  switch (code) {
    case -80: return "Timeout Error";
    case -50: return "Wrong Parameter";
    case -4: return "Not Implemented";
    case 0: return "0";
    case 100: return "Could not send push notification";
    case 101: return "Notification relay service API error";
    case 102: return "Notifications are not allowed";
    case 103: return "Application is not installed";
    case 2400: return "Uknown Error";
    default: return "Error code has no Error Message";
  }
}

}  // namespace fm_support
