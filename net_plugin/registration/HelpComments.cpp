/*
 * Maps function ids to fixed arrays of help lines and joins a function's lines into one block
 * comment. The lines are separated by carriage returns, which Registration appends to the
 * function's prototype. Each array element becomes one line, and an empty element becomes a blank
 * line. Adjacent string literals inside parentheses are joined by the compiler into one element,
 * so a long paragraph still counts as a single line. The ids here match the function ids in the
 * registration table, including the gap at 9.
 */
#include "net_plugin/registration/HelpComments.h"

#include <span>
#include <string_view>

namespace halyon {
namespace {

// FileMaker's line break.
constexpr char kLineBreak = '\r';

using Lines = std::span<const std::string_view>;

// One help line per element; a line too long for the source is written in pieces, inside
// parentheses.
constexpr std::string_view kHelp1[] = {
    "Get version of Plug-In in format based on versionFormat parameter",
    "",
    R"(versionFormat - possibleValues: "long", "short", "platform" or "autoupdate")",
    "",
    "Result is string containing version of Plug-In",
};
// Help for id 2. It has six elements, the first being one paragraph built from several literals,
// so it yields six lines including one blank.
constexpr std::string_view kHelp2[] = {
    ("Connect to the specified host/port, send the data (and terminator), wait for reply "
     "(until the other side closes connection or the time is out), close the connection and "
     "return the reply. If autoconvert is specified, each occurrence of local_terminator in "
     "data is replaced with terminator. Also each occurrence of terminator in the reply is "
     "replaced with local terminator. This is useful e.g. when you want to send more lines "
     "separated with CRLF instead of line ends. (This is the default behaviour)"),
    "",
    ("host - Domain name or IP address of the server to connect to. Host is ignored when "
     "sending multicast or broadcast messages so you may leave it as empty string."),
    "port - remote port number to connect to",
    R"(connectionOptions - List of options for this connection in format "option1=value1¶option2=value2".)",
    "terminator -  string for splitting the data (default is CRLF).",
    "data - data to be sent",
};
// Help for id 3. Two separate paragraphs are two elements, so they appear as two lines before the
// blank line.
constexpr std::string_view kHelp3[] = {
    ("Start listening for incoming connections on the specified port. When new connection is "
     "opened, openhandler is called. The data received through the connection are stored in "
     "a queue. When a terminator (CRLF by default) is present in the connection queue, "
     "datahandler is called and connectionID is passed to it as parameter. Datahandler is "
     "responsible for clearing the beginning of the queue up to the terminator(including) "
     "using the Hyon_Receive function. After the data handler completes, it is called again "
     "immediately when there is a terminator in the connection queue. When the connection "
     "closes, closehandler is called. Neither openhandler nor closehandler are required to "
     "call Hyon_Receive."),
    ("In case of selected protocol DICOM, Modality Worklist Service Class Provider(SCP) is "
     "created and it starts listening on specified port for incoming Associations. After "
     "successfully establishing Association, it expects C-FIND request. Then the requested "
     "dataset is parsed into json format and sent to FM through datahandler. SCP is then "
     "waiting for Hyon_Send to receive the data which is parsed into DICOM format and sent "
     "through C-FIND response and Association is released."),
    "",
    "port - port number to listen on",
    R"(connectionOptions - List of options for this connection in format "option1=value1¶option2=value2".)",
    ("terminator -  string for splitting the data (default is CRLF). This value is also used "
     "as a default terminator for all further server connections."),
};
constexpr std::string_view kHelp4[] = {
    "Close all open connections and shut the specified server down."};
constexpr std::string_view kHelp5[] = {
    ("Open a connection to the specified host. Datahandler and close handler are called in "
     "the same way as described in Hyon_StartServer function reference."),
    "",
    "host - Domain name or IP address of the server to connect to",
    "port - remote port number to connect to",
    R"(connectionOptions -  List of options for this connection in format "option1=value1¶option2=value2")",
    ("terminator - string for splitting the data (default is CRLF). This value is also used "
     "as a default terminator for all further connection operations."),
};
// Also one line, with no parameter list.
constexpr std::string_view kHelp6[] = {"Close and invalidate the specified connection."};
// Help for id 7, the second row that uses the same send handler as id 2. The text describes its
// own parameter list.
constexpr std::string_view kHelp7[] = {
    ("Send data to the other side of an open connection. Automatically append the "
     "connection's terminator to the end of the data."),
    ("In case of protocol DICOM, data are datasets delimited with terminator. Each dataset is "
     "send separately in C-FIND-RSP according to DICOM standard."),
    "",
    ("connectionID - numerical identification of an open connection (result of Hyon_Connect "
     "or handler's script parameter)"),
    R"(encoding - "UTF-8" or "UTF-16" or "UTF-16BE" or "UTF-16LE" or "ASCII" or "Hex". (inherited from connection by default))",
    "terminator - string for splitting the data (inherited from connection by default)",
    " data - data to be send.",
};
// Help for id 8 documents only the behaviour, with no parameter lines.
constexpr std::string_view kHelp8[] = {
    ("Read data from an open connection's buffer up to the terminator. Terminator is "
     "read but not returned."),
};
// Help for id 10, the row without a script step.
constexpr std::string_view kHelp10[] = {
    ("Returns current value of a global variable or a connection/server option "
     "specified by selector."),
};
// Help for id 11.
constexpr std::string_view kHelp11[] = {
    ("Modifies value of a global variable or a connection/server option specified by "
     "selector."),
};

// Any id without a case, such as 9 or 0, returns an empty span, which helpComment turns into an
// empty string.
Lines helpLines(fmx::int16 functionId) {
  switch (functionId) {
    case 1: return kHelp1;
    case 2: return kHelp2;
    case 3: return kHelp3;
    case 4: return kHelp4;
    case 5: return kHelp5;
    case 6: return kHelp6;
    case 7: return kHelp7;
    case 8: return kHelp8;
    case 10: return kHelp10;
    case 11: return kHelp11;
    default: return {};
  }
}

}  // namespace

std::string helpComment(fmx::int16 functionId) {
  const Lines lines = helpLines(functionId);
  if (lines.size() == 0) return {};
  // Brace initialisation with a char builds a one-character string holding the carriage return.
  std::string comment{kLineBreak};
  comment += "/*";
  for (std::string_view line : lines) {
    comment += kLineBreak;
    comment += line;
  }
  comment += kLineBreak;
  comment += "*/";
  return comment;
}

}  // namespace halyon
