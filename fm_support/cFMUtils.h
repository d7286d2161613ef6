#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fmx/FMX.h"

namespace fm_support {

// Conversions between FileMaker values and UTF-8 strings, calculation evaluation, and script
// start and script-name checks on FileMaker texts. None of them lets an exception reach the
// host: text conversions replace ill-formed input with U+FFFD.
class cFMUtils {
 public:
  // A new text holding the characters of the UTF-8 string (U+0000 included).
  static fmx::TextUniquePtr getUTF16data(const std::string& utf8);
  static void FMResultFromString(const std::string& utf8, fmx::Data& result);
  // The decimal text of the number, set as text.
  static void FMResultFromInt(std::int32_t value, fmx::Data& result);
  // The index of the first element equal to `text` ignoring letter case, or -1.
  static std::int32_t FindFMTextInArray(const fmx::Text& text, const char* const* array,
                                        std::uint32_t count);

  // UTF-8 of the text up to its first U+0000; unpaired surrogates become U+FFFD.
  static std::string StringFromFmxText(const fmx::Text& text);
  // One wide character per UTF-16 unit, up to the first U+0000.
  static std::wstring WStringFromFMText(const fmx::Text& text);
  // The UTF-8 bytes and a zero byte.
  static std::vector<char> CharsFromFMText(const fmx::Text& text);
  static fmx::TextUniquePtr FMXTextUniquePtrFromString(const std::string& bytes);

  static std::size_t StringVectorToDataVect(fmx::DataVectUniquePtr& vect,
                                            const std::vector<std::string>& strings);
  static std::vector<std::string> StringVectorFromDataVect(const fmx::DataVect& vect);
  // Every value followed by a carriage return.
  static std::string StringCRFromDataVect(const fmx::DataVect& vect);

  // The index of the largest stream (the first of equal ones), or -1 when there is none.
  static std::int32_t findDataStream(const fmx::BinaryData& binary);
  // Copies `size` bytes of stream `index` from its start into `buffer`.
  static fmx::ErrorCode GetBinaryDataFromFMBinary(void* buffer, std::uint64_t& size,
                                                  const fmx::BinaryData& binary,
                                                  std::int32_t index);

  // The result's text, or "?" when the evaluation fails.
  static std::string evaluateCalculation(const std::string& calculation, const fmx::ExprEnv& env);
  // Evaluates Get ( name ) into `result`.
  static fmx::ErrorCode getFromEnvironment(const fmx::ExprEnv& env, const std::string& name,
                                           fmx::Data& result);
  // The text of Get ( name ), empty when it cannot be evaluated.
  static std::string getFromEnvironmentAsString(const fmx::ExprEnv& env, const std::string& name);

  // Starts a script through the host's start-script callback; the callback's answer.
  static fmx::ErrorCode StartFMScript(const fmx::ExprEnv& env, const char* fileName,
                                      const char* scriptName, fmx::uchar control,
                                      const char* parameter);
  // True when the file has a script of that name (ignoring letter case).
  static bool IsScriptNameValidInFile(const fmx::Text& scriptName, const fmx::Text& fileName,
                                      const fmx::ExprEnv& env);
  // Starts the script in the current file: 0, or -50 when it has no such script.
  static fmx::ErrorCode runFMScript(const fmx::Text& scriptName, const fmx::Data& parameter,
                                    const fmx::ExprEnv& env);
  // The file's path without extension, "/" as "-", ":" removed, then the user name.
  static std::string getFileID(const fmx::ExprEnv& env);
  // The file's folder and name, or the name alone when the folder is named like a date.
  static std::string createSolutionID(const std::string& path);
};

}  // namespace fm_support
