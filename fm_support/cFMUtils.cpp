/*
 * Converts between FileMaker text, data and binary values and std::string, runs calculations and
 * scripts through an expression environment, and builds file and solution ids from paths. Strings
 * go to FileMaker text either as UTF-8 converted to UTF-16 (getUTF16data) or as native-encoded
 * bytes (FMXTextUniquePtrFromString); text comes back as UTF-8 through StringFromFmxText, which
 * the vector and environment helpers reuse. Script checks and starts are delegated to
 * fm_support::scripts, and runFMScript first evaluates Get(FileName) so that it can check and
 * start the script in the current file.
 */
#include "fm_support/cFMUtils.h"

#include <algorithm>

#include "fm_support/FileMakerScript.h"
#include "fm_support/ScriptNames.h"
#include "fm_text/Utf16.h"

namespace fm_support {

namespace {

// Sizes the buffer from GetSize and copies every unit, so any U+0000 inside the text is kept here;
// the callers decide where to stop.
std::u16string unitsOf(const fmx::Text& text) {
  std::u16string units(text.GetSize(), u'\0');
  text.GetUnicode(reinterpret_cast<fmx::unit16*>(units.data()), 0, text.GetSize());
  return units;
}

}  // namespace

fmx::TextUniquePtr cFMUtils::getUTF16data(const std::string& utf8) {
  fmx::TextUniquePtr text;
  try {
    const std::u16string units = fmtext::utf16FromUtf8(utf8);
    text->AssignUnicodeWithLength(reinterpret_cast<const fmx::unit16*>(units.data()),
                                  static_cast<fmx::uint32>(units.size()));
  } catch (...) {
    // Only memory can run out here; the text stays empty.
  }
  return text;
}

// The text is set with the result's own locale, so only the value changes, not its locale.
void cFMUtils::FMResultFromString(const std::string& utf8, fmx::Data& result) {
  const fmx::TextUniquePtr text = getUTF16data(utf8);
  result.SetAsText(*text, result.GetLocale(), fmx::Data::kText);
}

void cFMUtils::FMResultFromInt(std::int32_t value, fmx::Data& result) {
  fmx::TextUniquePtr text;
  text->Assign(std::to_string(value).c_str(), fmx::Text::kNative);
  result.SetAsText(*text, result.GetLocale(), fmx::Data::kText);
}

// The search text is lower-cased once before the loop, and each candidate as it is compared; a
// null array or a count of 0 gives -1.
std::int32_t cFMUtils::FindFMTextInArray(const fmx::Text& text, const char* const* array,
                                         std::uint32_t count) {
  fmx::Text wanted = text;
  wanted.Lowercase();
  for (std::uint32_t i = 0; array && i < count; ++i) {
    fmx::Text candidate;
    candidate.Assign(array[i], fmx::Text::kNative);
    if (candidate.Lowercase() == wanted) return static_cast<std::int32_t>(i);
  }
  return -1;
}

std::string cFMUtils::StringFromFmxText(const fmx::Text& text) {
  try {
    std::u16string units = unitsOf(text);
    // find returns npos when there is no U+0000, and min then keeps the full size; for the units
    // "ab", U+0000, "c" it returns 2 and only "ab" is converted.
    units.resize(std::min(units.size(), units.find(u'\0')));
    return fmtext::utf8FromUtf16(units);
  } catch (...) {
    return std::string();
  }
}

std::wstring cFMUtils::WStringFromFMText(const fmx::Text& text) {
  std::wstring wide;
  for (char16_t unit : unitsOf(text)) {
    if (unit == 0) break;
    wide += static_cast<wchar_t>(unit);
  }
  return wide;
}

std::vector<char> cFMUtils::CharsFromFMText(const fmx::Text& text) {
  // Three bytes per unit hold any text: a pair of units takes four.
  std::vector<char> bytes(static_cast<std::size_t>(text.GetSize()) * 3 + 1, '\0');
  text.GetBytes(bytes.data(), static_cast<fmx::uint32>(bytes.size()), 0, fmx::Text::kEnd,
                fmx::Text::kUtf8);
  return bytes;
}

fmx::TextUniquePtr cFMUtils::FMXTextUniquePtrFromString(const std::string& bytes) {
  fmx::TextUniquePtr text;
  text->AssignWithLength(bytes.data(), static_cast<fmx::uint32>(bytes.size()), fmx::Text::kNative);
  return text;
}

// The vector is cleared first, so it ends up holding only these strings; each one goes in as
// native-encoded bytes, not through the UTF-8 conversion of getUTF16data.
std::size_t cFMUtils::StringVectorToDataVect(fmx::DataVectUniquePtr& vect,
                                             const std::vector<std::string>& strings) {
  vect->Clear();
  for (const auto& string : strings) {
    fmx::TextUniquePtr text = FMXTextUniquePtrFromString(string);
    fmx::DataUniquePtr value;
    value->SetAsText(*text, value->GetLocale(), fmx::Data::kText);
    vect->PushBack(*value);
  }
  return vect->Size();
}

std::vector<std::string> cFMUtils::StringVectorFromDataVect(const fmx::DataVect& vect) {
  std::vector<std::string> strings;
  for (fmx::uint32 i = 0; i < vect.Size(); ++i)
    strings.push_back(StringFromFmxText(vect.AtAsText(i)));
  return strings;
}

// For the values "a" and "b" this gives "a\rb\r"; an empty vector gives "".
std::string cFMUtils::StringCRFromDataVect(const fmx::DataVect& vect) {
  std::string joined;
  for (const auto& string : StringVectorFromDataVect(vect)) joined += string + '\r';
  return joined;
}

std::int32_t cFMUtils::findDataStream(const fmx::BinaryData& binary) {
  std::int32_t largest = -1;
  fmx::uint32 largestSize = 0;
  // The strict ">" keeps the first of several equal sizes, and the largest < 0 test makes the
  // first stream the pick even when its size is 0.
  for (std::int32_t i = 0; i < binary.GetCount(); ++i) {
    const fmx::uint32 size = binary.GetSize(i);
    if (largest < 0 || size > largestSize) {
      largest = i;
      largestSize = size;
    }
  }
  return largest;
}

fmx::ErrorCode cFMUtils::GetBinaryDataFromFMBinary(void* buffer, std::uint64_t& size,
                                                   const fmx::BinaryData& binary,
                                                   std::int32_t index) {
  // The interface counts in 32 bits: a larger request would silently copy less.
  if (size > 0xFFFFFFFFu) return fmx::kErrOutOfRange;
  return binary.GetData(index, 0, static_cast<fmx::uint32>(size), buffer);
}

std::string cFMUtils::evaluateCalculation(const std::string& calculation, const fmx::ExprEnv& env) {
  fmx::TextUniquePtr text = FMXTextUniquePtrFromString(calculation);
  fmx::DataUniquePtr result;
  if (env.Evaluate(*text, *result) != 0) return "?";
  return StringFromFmxText(result->GetAsText());
}

fmx::ErrorCode cFMUtils::getFromEnvironment(const fmx::ExprEnv& env, const std::string& name,
                                            fmx::Data& result) {
  fmx::TextUniquePtr calculation = FMXTextUniquePtrFromString("Get ( " + name + ")");
  return env.Evaluate(*calculation, result);
}

// The error code of getFromEnvironment is not checked; the text that result holds afterwards is
// returned.
std::string cFMUtils::getFromEnvironmentAsString(const fmx::ExprEnv& env, const std::string& name) {
  fmx::DataUniquePtr result;
  getFromEnvironment(env, name, *result);
  return StringFromFmxText(result->GetAsText());
}

// The expression environment is not used; the call goes straight to the scripts helper.
fmx::ErrorCode cFMUtils::StartFMScript(const fmx::ExprEnv&, const char* fileName,
                                       const char* scriptName, fmx::uchar control,
                                       const char* parameter) {
  return fm_support::scripts::startScript(fileName, scriptName, control, parameter);
}

bool cFMUtils::IsScriptNameValidInFile(const fmx::Text& scriptName, const fmx::Text& fileName,
                                       const fmx::ExprEnv& env) {
  return fm_support::scripts::isScriptInFile(scriptName, StringFromFmxText(fileName), env);
}

// The script name is checked against the file named by Get(FileName) before anything starts, and a
// found script is started with the halt control.
fmx::ErrorCode cFMUtils::runFMScript(const fmx::Text& scriptName, const fmx::Data& parameter,
                                     const fmx::ExprEnv& env) {
  fmx::DataUniquePtr fileNameResult;
  fmx::TextUniquePtr calculation = FMXTextUniquePtrFromString("Get(FileName)");
  env.Evaluate(*calculation, *fileNameResult);
  const fmx::Text& fileName = fileNameResult->GetAsText();
  if (!IsScriptNameValidInFile(scriptName, fileName, env)) return -50;
  if (gFMX_ExternCallPtr && gFMX_ExternCallPtr->startScript)
    gFMX_ExternCallPtr->startScript(&fileName, &scriptName, fmx::kScriptControlHalt, &parameter);
  return 0;
}

// For a path "/Users/a/Sol.fmp12" and the user "Ann": everything from the last dot is cut, giving
// "/Users/a/Sol", which becomes "-Users-a-Sol", and the result is "-Users-a-SolAnn".
std::string cFMUtils::getFileID(const fmx::ExprEnv& env) {
  std::string path = getFromEnvironmentAsString(env, "FilePath");
  const auto dot = path.rfind('.');
  if (dot != std::string::npos) path.erase(dot);
  std::string id;
  for (char c : path) {
    if (c == ':') continue;
    id += c == '/' ? '-' : c;
  }
  return id + getFromEnvironmentAsString(env, "UserName");
}

std::string cFMUtils::createSolutionID(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? path : path.substr(0, slash);
  const auto parentSlash = parent.rfind('/');
  const std::string folder =
      parentSlash == std::string::npos ? parent : parent.substr(parentSlash + 1);
  // A folder named like a date (2024-01-31) is left out.
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // A date-like folder is ten characters with "-" at positions 4 and 7 and digits everywhere else;
  // "/x/Proj/Sol.fmp12" gives "ProjSol.fmp12", while a date-like folder in place of "Proj" gives
  // "Sol.fmp12".
  bool dated = folder.size() == 10 && folder[4] == '-' && folder[7] == '-';
  for (std::size_t i = 0; dated && i < folder.size(); ++i)
    if (i != 4 && i != 7) dated = isDigit(folder[i]);
  return dated ? file : folder + file;
}

}  // namespace fm_support
