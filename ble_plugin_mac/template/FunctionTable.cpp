/*
 * Holds the constant table of the plug-in's fourteen external functions and builds the host-facing
 * text from its rows. Each row pairs a function id with its prototype, documentation, handler, an
 * optional script-step name and the step's parameter labels. The label arrays above the table are
 * shared by rows whose steps take the same parameters. functionTable and findFunctionRow both read
 * the one constant array. The string helpers turn a row into the registered name, the
 * documentation comment and the XML step definition, so nothing here holds state beyond the table.
 */
#include "ble_plugin_mac/template/FunctionTable.h"

#include <algorithm>
#include <array>

#include "ble_plugin_mac/template/Handlers.h"

namespace hble {
namespace {

using Labels = std::span<const std::string_view>;

// Parameter labels for script steps. Their order gives each parameter its id, counting up from 0,
// in stepDefinition. kOptions serves both the scan step and the advertising step.
constexpr std::string_view kOptions[] = {"options"};
constexpr std::string_view kDevice[] = {"deviceID"};
// With these labels, deviceID becomes parameter 0 and options becomes parameter 1 of the connect
// step.
constexpr std::string_view kConnect[] = {"deviceID", "options"};
constexpr std::string_view kSet[] = {"selector", "deviceID", "value"};
constexpr std::string_view kSetLocal[] = {"serviceUUID", "characteristicUUID", "value", "format"};
constexpr std::string_view kSubscribe[] = {"deviceID", "serviceUUID", "characteristicUUID",
                                           "onNotify", "format",      "timeout"};
constexpr std::string_view kWrite[] = {"deviceID", "serviceUUID", "characteristicUUID",
                                       "value",    "format",      "timeout"};

// The number of blanks written before the closing tag of most step definitions. The Write row uses
// one fewer, 45.
constexpr int kClosingBlanks = 46;

// Rows are in increasing id order and id 2 has no row, so findFunctionRow(2) gives null. Rows with
// an empty step name (Version, Get, GetLocalCharacteristic, Read) get no script step. The array
// size must match the row count, since a row left out would be value-initialized with id 0 and a
// null handler.
const std::array<FunctionRow, 14> kTable = {{
    {1, "HBLE_Version( { versionFormat } )",
     "Get version of Plug-In in format based on versionFormat parameter\n\nversionFormat - "
     "possibleValues: \"long\", \"short\", \"platform\", or \"autoupdate\"\n\nResult is string "
     "containing version of Plug-In",
     HBLE_Version, "", Labels(), kClosingBlanks},
    {3, "HBLE_StartScan( { options } )",
     "Discover nearby BLE peripherals. Options should be a list of identities such as "
     "\"key=value\" separated by carriage return. The supported keys are: \"stopAfter\", "
     "\"minRSSI\", \"filterByName\", \"filterByVendorID\", \"filterByService\", "
     "\"filterByConnectability\", \"obsoleteAfter\", and \"onDiscovery\".",
     HBLE_StartScan, "HBLE Start Scan", kOptions, kClosingBlanks},
    {4, "HBLE_StopScan", "Stop scanning for BLE peripherals.", HBLE_StopScan, "HBLE Stop Scan",
     Labels(), kClosingBlanks},
    {5, "HBLE_Connect( deviceID { ; options } )",
     "Connect to a peripheral. Parameter \"deviceID\" can be UUID or display name of a "
     "discovered device. Options should be a list of identities such as \"key=value\" separated "
     "by carriage return. The supported keys are: \"onDisconnect\", \"onDiscoverServices\", "
     "\"onDiscoverCharacteristics\", and \"timeout\".",
     HBLE_Connect, "HBLE Connect", kConnect, kClosingBlanks},
    {6, "HBLE_Disconnect( deviceID )",
     "Disconnect from a peripheral. Parameter \"deviceID\" can be UUID or display name of a "
     "connected device.",
     HBLE_Disconnect, "HBLE Disconnect", kDevice, kClosingBlanks},
    {7, "HBLE_StartAdvertising( { options } )",
     "Make device visible as a BLE peripheral, allowing other devices to connect to it. Options "
     "should be a list of identities such as \"key=value\" separated by carriage return. The "
     "supported keys are: \"stopAfter\", and \"displayName\".",
     HBLE_StartAdvertising, "HBLE Start Advertising", kOptions, kClosingBlanks},
    {8, "HBLE_StopAdvertising",
     "Stop advertising. Device will not longer be visible for other devices.",
     HBLE_StopAdvertising, "HBLE Stop Advertising", Labels(), kClosingBlanks},
    {9, "HBLE_Get( selector { ; deviceID } )",
     "Get information without affecting the internal state. The following keys can be used as a "
     "selector: \"status\", \"devices\", \"connections\", \"remoteProfile\", \"localProfile\", "
     "\"inlineDocumentation\", \"helperPort\", \"defaultTimeout\", \"defaultFormat\", "
     "\"lastError\", and \"lastErrorMessage\".  ",
     HBLE_Get, "", Labels(), kClosingBlanks},
    {10, "HBLE_GetLocalCharacteristic( serviceUUID ; characteristicUUID { ; format } )",
     "Read value of a local characteristic and convert it to a text field using the selected "
     "format.",
     HBLE_GetLocalCharacteristic, "", Labels(), kClosingBlanks},
    {11, "HBLE_Set( selector { ; deviceID } ; value )",
     "Set a plug-in parameter. Accepted selectors are: \"localProfile\", \"authorization\", "
     "\"defaultFormat\", \"defaultTimeout\", and \"inlineDocumentation\".",
     HBLE_Set, "HBLE Set", kSet, kClosingBlanks},
    {12,
     "HBLE_SetLocalCharacteristic( serviceUUID ; characteristicUUID ; value  { ; format } )",
     "Set value of a local characteristic using the specified format.",
     HBLE_SetLocalCharacteristic, "HBLE Set Local Characteristic", kSetLocal, kClosingBlanks},
    {13,
     "HBLE_Subscribe( deviceID ; serviceUUID ; characteristicUUID ; onNotify { ; format { ; "
     "timeout } } )",
     "Subscribe for notifications on a connected peripheral. Parameter \"onNotify\" must be a "
     "script name.",
     HBLE_Subscribe, "HBLE Subscribe", kSubscribe, kClosingBlanks},
    {14,
     "HBLE_Read( deviceID ; serviceUUID ; characteristicUUID { ; format { ; timeout } } )",
     "Read value from a connected peripheral. The characteristic must have read property. "
     "Binary data is converted to text using the specified format.",
     HBLE_Read, "", Labels(), kClosingBlanks},
    {15,
     "HBLE_Write( deviceID ; serviceUUID ; characteristicUUID ; value { ; format { ; timeout } "
     "} )",
     "Write value on a connected peripheral. The characteristic must have write or "
     "writeWithoutResponse property. Value is converted to binary using the specified format. "
     "If timeout = 0, the write operation is performed without a response check.",
     HBLE_Write, "HBLE Write", kWrite, kClosingBlanks - 1},
}};

// Blanks before each parameter of a step definition.
constexpr int kParameterBlanks = 49;

}  // namespace

// The view is over a static array, so it stays valid for the life of the program.
std::span<const FunctionRow> functionTable() {
  return kTable;
}

// Searches all 14 rows in turn and gives null for an id with no row, such as 2 or any negative id.
// Do_GetString uses this to map string id 100 + i back to row i.
const FunctionRow* findFunctionRow(fmx::int16 id) {
  const auto row =
      std::find_if(kTable.begin(), kTable.end(), [id](const FunctionRow& r) { return r.id == id; });
  return row == kTable.end() ? nullptr : &*row;
}

// find gives npos when there is no "(", and substr(0, npos) keeps the whole text. So "HBLE_Get(
// selector { ; deviceID } )" yields "HBLE_Get", and "HBLE_StopScan" comes back unchanged.
std::string_view functionName(std::string_view prototype) {
  return prototype.substr(0, prototype.find('('));
}

// The wrapping lets the documentation be appended to a prototype as a calculation comment. Empty
// documentation still yields the delimiters.
std::string documentationComment(std::string_view documentation) {
  std::string comment = "\n/*\n";
  comment += documentation;
  comment += "\n*/";
  return comment;
}

// Builds one line of XML: the opening tag, a fixed target parameter labelled Result, one calc
// parameter per label numbered 0, 1, 2 and so on, then the closing tag, each piece preceded by
// blanks. The empty string returned for a stepless row is what RegisterCustomScriptStep treats as
// nothing to register.
std::string stepDefinition(const FunctionRow& row) {
  if (row.stepName.empty()) return std::string();
  const std::string indent(kParameterBlanks, ' ');
  std::string definition = "<pluginstep>" + indent + "<parameter type=\"target\" label=\"Result\"/>";
  int number = 0;
  // For the set step this yields ids 0 for selector, 1 for deviceID and 2 for value.
  for (const std::string_view label : row.stepParameters) {
    definition += indent + "<parameter id=\"" + std::to_string(number++) +
                  "\" type=\"calc\" label=\"" + std::string(label) + "\" showinline=\"true\"/>";
  }
  // closingBlanks is converted to size_t, so a row must not hold a negative count.
  definition += std::string(static_cast<std::size_t>(row.closingBlanks), ' ') + "</pluginstep>";
  return definition;
}

}  // namespace hble
