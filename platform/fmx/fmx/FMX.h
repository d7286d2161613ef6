#pragma once

// Everything a plug-in or a host needs of the plug-in interface.
#include "fmx/BinaryData.h"
#include "fmx/CallRecord.h"
#include "fmx/Data.h"
#include "fmx/DataVect.h"
#include "fmx/ExprEnv.h"
#include "fmx/FixPt.h"
#include "fmx/Text.h"
#include "fmx/Types.h"
#include "fmx/UniquePtr.h"
