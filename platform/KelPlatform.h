// SPDX-License-Identifier: Apache-2.0
/// @file
/// Everything the platform offers its client libraries.
#pragma once

#include "KelAdpQueryServices.h"
#include "KelAdpServices.h"
#include "KelBaseUnknown.h"
#include "KelCollections.h"
#include "KelPLMComponent.h"
#include "KelPLMMngtServices.h"
#include "KelPLMMngtToolkitQueries.h"
#include "KelPlatformExport.h"
#include "KelReporter.h"
#include "KelResultCodes.h"
#include "KelStrings.h"
