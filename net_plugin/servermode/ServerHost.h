#pragma once

namespace halyon {

// Whether the plug-in runs in a server host, as the entry recorded the host's kind at init.
// Until then it does not.
void setOnServer(bool onServer);

// True on a server host, where the plug-in opens no sockets and hands its work to the server
// helper.
bool is_on_server();

}  // namespace halyon
