#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ble_engine/formats/Formatter.h"
#include "ble_engine/scripts/ScriptScheduler.h"
#include "log/LineSink.h"

namespace ble {

// The FileMaker script bound to one BLE event: its name, the file it runs in and the value
// format of the event's value.
class FMScript {
 public:
  // No script for an empty name. The name is kept unchanged and not checked against the file.
  static std::optional<FMScript> make(std::string_view sName, std::string fName, std::string format,
                                      ScriptScheduler& scheduler, logging::LineSink& out);

  std::string sName;
  std::string fName;
  std::string format;

  // Queues a request with the parameter text unchanged.
  void schedule(std::string_view param) const;
  // Queues a request whose parameter is `param`, a carriage return and the value in this
  // script's format. A value the format cannot show queues nothing and logs "ScriptError: ".
  void schedule(std::string_view param, const Bytes& binary) const;

 private:
  FMScript(std::string_view scriptName, std::string fileName, std::string formatName,
           ScriptScheduler& scheduler, logging::LineSink& out)
      : sName(scriptName),
        fName(std::move(fileName)),
        format(std::move(formatName)),
        scheduler_(&scheduler),
        out_(&out) {}

  ScriptScheduler* scheduler_;
  logging::LineSink* out_;
};

// Binds event scripts to the file that configured them and to the default format, both as
// they were when the configuring operation started.
class ScriptBinder {
 public:
  ScriptBinder(ScriptScheduler& scheduler, logging::LineSink& out, std::string fileName,
               std::string defaultFormat)
      : scheduler_(scheduler),
        out_(out),
        fileName_(std::move(fileName)),
        defaultFormat_(std::move(defaultFormat)) {}

  std::optional<FMScript> bind(std::string_view scriptName,
                               std::optional<std::string> format = std::nullopt) const {
    return FMScript::make(scriptName, fileName_,
                          format ? std::move(*format) : std::string(defaultFormat_), scheduler_,
                          out_);
  }

  const std::string& fileName() const { return fileName_; }

 private:
  ScriptScheduler& scheduler_;
  logging::LineSink& out_;
  std::string fileName_;
  std::string defaultFormat_;
};

}  // namespace ble
