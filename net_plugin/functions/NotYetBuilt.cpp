// The external functions are registered before their handlers exist, so that the host already
// lists them with their prototypes and help. Until a handler is written (in a file of its own,
// when its definition here goes), a call answers "?" with the last error -4 "Not Implemented".
#include "fm_support/LastError.h"
#include "net_plugin/functions/ExternalFunctions.h"

namespace halyon {
namespace {

constexpr std::int16_t kNotImplemented = -4;

fmx::ErrorCode notImplemented(const fmx::ExprEnv& env, fmx::Data& result) {
  fm_support::setLastError(kNotImplemented, "", result, env, true, true);
  return fmx::kNoError;
}

}  // namespace

fmx::ErrorCode Hyon_StartServer(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect&,
                                fmx::Data& result) {
  return notImplemented(env, result);
}
fmx::ErrorCode Hyon_StopServer(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect&,
                               fmx::Data& result) {
  return notImplemented(env, result);
}
fmx::ErrorCode Hyon_Get(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect&,
                        fmx::Data& result) {
  return notImplemented(env, result);
}
fmx::ErrorCode Hyon_Set(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect&,
                        fmx::Data& result) {
  return notImplemented(env, result);
}

}  // namespace halyon
