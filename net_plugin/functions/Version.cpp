/*
 * Answers the plug-in's version as text in one of four forms, chosen by an optional first
 * parameter. With no parameter the short "major.minor" form is used. Unlike the other functions
 * shown, it leaves the last error untouched.
 */
#include <cstdio>
#include <string>

#include "fm_support/cFMUtils.h"
#include "halyon/Version.h"
#include "net_plugin/functions/ExternalFunctions.h"
#include "net_plugin/functions/FunctionSupport.h"
#include "net_plugin/servermode/AllowList.h"

namespace halyon {
namespace {

// The words are listed in the order of the Format values, so a word's index is its format.
constexpr const char* kFormats[] = {"short", "long", "platform", "autoupdate"};
enum Format { kShort = 0, kLong, kPlatform, kAutoUpdate };

std::string shortVersion() {
  return std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor);
}

std::string autoUpdateVersion() {
  char digits[48];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d%02d", kVersionMajor, kVersionMinor,
                kVersionPatch, kVersionTweak);
  return digits;
}

}  // namespace

// Leaves the last error as it was: scripts ask for the version between a call and their check
// of its error.
fmx::ErrorCode Hyon_Version(fmx::int16, const fmx::ExprEnv& env, const fmx::DataVect& parameters,
                            fmx::Data& result) {
  if (!isFunctionAllowed("Hyon_Version", env, result)) return fmx::kNoError;
  int format = kShort;
  if (parameters.Size() > 0) {
    // A word that is not in the list gives an index outside 1 to 3, so the switch falls to the
    // short form.
    format = fm_support::cFMUtils::FindFMTextInArray(parameters.AtAsText(0), kFormats,
                                                     std::size(kFormats));
  }
  std::string version;
  switch (format) {
    case kLong: version = "Dravel Halyon Plugin " + shortVersion(); break;
    case kPlatform: version = "Mac OS X"; break;
    case kAutoUpdate: version = autoUpdateVersion(); break;
    default: version = shortVersion(); break;
  }
  // The result takes the UTF-16 text in the locale the result already has.
  fmx::TextUniquePtr text = fm_support::cFMUtils::getUTF16data(version);
  result.SetAsText(*text, result.GetLocale());
  return fmx::kNoError;
}

}  // namespace halyon
