#pragma once

#include "fmx/FMX.h"

// The external functions of the plug-in, bound by the registration table. Each runs on the
// host's thread, answers the host 0 and reports failures through the session's last error. The
// function id tells the two forms of Hyon_Send apart (2 the host form, 7 the connection form);
// a script step calls its function's handler with the function's id.
namespace halyon {

fmx::ErrorCode Hyon_Version(fmx::int16 functionId, const fmx::ExprEnv& env,
                            const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Send(fmx::int16 functionId, const fmx::ExprEnv& env,
                         const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_StartServer(fmx::int16 functionId, const fmx::ExprEnv& env,
                                const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_StopServer(fmx::int16 functionId, const fmx::ExprEnv& env,
                               const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Connect(fmx::int16 functionId, const fmx::ExprEnv& env,
                            const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Disconnect(fmx::int16 functionId, const fmx::ExprEnv& env,
                               const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Receive(fmx::int16 functionId, const fmx::ExprEnv& env,
                            const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Get(fmx::int16 functionId, const fmx::ExprEnv& env,
                        const fmx::DataVect& parameters, fmx::Data& result);
fmx::ErrorCode Hyon_Set(fmx::int16 functionId, const fmx::ExprEnv& env,
                        const fmx::DataVect& parameters, fmx::Data& result);

}  // namespace halyon
