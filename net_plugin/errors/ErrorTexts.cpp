/*
 * Supplies two sets of texts: fixed texts for connection and server codes, and the default
 * messages for last errors.
 */
#include "net_plugin/errors/ErrorTexts.h"

#include "fm_support/LastError.h"

namespace halyon {
namespace {

constexpr fm_support::ErrorMessageRow kPluginMessages[] = {
    {kErrSolutionXmlNotLoaded, "Solution XML is not loaded"},
};

}  // namespace

// Aliased codes share a text: kErrSendTimedOut equals kErrNotConnected, so it reads "Socket is not
// connected". Codes without a case, kErrParameters among them, return defaultText.
std::string errMsgFromCode(int code, std::string defaultText) {
  switch (code) {
    case kErrTlsHandshake: return "Invalid SSL Cerfificae";
    case kErrConnectionRefused: return "Connection refused by host";
    case kErrTimedOut: return "Connection attempt timed-out";
    case kErrSocketApi: return "Win Socket Api error";
    case kErrNotConnected: return "Socket is not connected";
    case kErrAddressInUse: return "Address already in use";
    case kErrInvalidServerId: return "Invalid server ID";
    case kErrBadHex: return ERR_MSG_HEX;
    default: return defaultText;
  }
}

// The plug-in's own rows are checked before the support library's table, so a row here wins for
// the same code.
std::string getErrorMessage(std::int16_t code) {
  for (const auto& row : kPluginMessages)
    if (row.code == code) return std::string(row.message);
  return fm_support::getErrorMessage(code);
}

void installErrorMessages() {
  fm_support::addErrorMessages(kPluginMessages);
}

}  // namespace halyon
