#pragma once

#include <memory>
#include <string>

#include "bluetooth_sim/SimRadio.h"

namespace bt {

// World files: a JSON description of a radio's power state and of the devices around it,
// read into a SimRadio (the format is in the README, "Simulated Bluetooth world").
namespace SimWorld {

// The environment variable that names the world file of the production engine.
inline constexpr const char* kEnvironmentVariable = "HBLE_SIM_WORLD";

// Fills `radio` from the JSON text. On failure the radio is left untouched and the answer is
// a message that names the offending member; on success it is empty.
std::string loadText(const std::string& text, SimRadio& radio);
std::string loadFile(const std::string& path, SimRadio& radio);

// The production radio: filled from the file named by HBLE_SIM_WORLD when it is set, else
// powered on and empty. A bad file is reported on standard error and gives the empty radio.
// It keeps no records (Records::dropped).
std::unique_ptr<SimRadio> radioFromEnvironment();

}  // namespace SimWorld
}  // namespace bt
