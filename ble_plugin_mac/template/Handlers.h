#pragma once

#include "fmx/ExprEnv.h"

// The fourteen external functions. Each answers the host 0: a failure shows as the result "?"
// (or the value the BLE side gave) with the last error of the plug-in's PluginApi. Nothing is
// thrown out of them.
namespace hble {

using ExternalFunctionType = fmx::ErrorCode(fmx::int16 functionId, const fmx::ExprEnv& environment,
                                            const fmx::DataVect& parameters,
                                            fmx::Data& result) noexcept;

ExternalFunctionType HBLE_Version;
ExternalFunctionType HBLE_StartScan;
ExternalFunctionType HBLE_StopScan;
ExternalFunctionType HBLE_Connect;
ExternalFunctionType HBLE_Disconnect;
ExternalFunctionType HBLE_StartAdvertising;
ExternalFunctionType HBLE_StopAdvertising;
ExternalFunctionType HBLE_Get;
ExternalFunctionType HBLE_GetLocalCharacteristic;
ExternalFunctionType HBLE_Set;
ExternalFunctionType HBLE_SetLocalCharacteristic;
ExternalFunctionType HBLE_Subscribe;
ExternalFunctionType HBLE_Read;
ExternalFunctionType HBLE_Write;

}  // namespace hble
