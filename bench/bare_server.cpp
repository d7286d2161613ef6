// The reference for helper_load: a cpp-httplib server with the helper's settings whose one
// route reads the body as JSON and answers the helper's envelope, with nothing else in the way
// (no engine, no log line).
//
//   bare_server PORT      serves 127.0.0.1:PORT until it is ended by a signal

#include <httplib.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_server PORT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  std::signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  server.set_keep_alive_max_count(100);
  server.set_keep_alive_timeout(5);
  server.set_read_timeout(5, 0);
  server.set_write_timeout(5, 0);
  server.set_payload_max_length(104857600);
  // Accepted sockets take this from the listening one.
  server.set_tcp_nodelay(true);
  const unsigned processors = std::thread::hardware_concurrency();
  const unsigned workers = std::max(8u, processors > 0 ? processors - 1 : 0u);
  server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };

  server.Post("/getLastError", [](const httplib::Request& request, httplib::Response& response) {
    int status = 200;
    try {
      [[maybe_unused]] const nlohmann::json body = nlohmann::json::parse(request.body);
    } catch (const nlohmann::json::exception&) {
      status = 400;
    }
    const nlohmann::json envelope = {
        {"lastError", 0}, {"lastErrorMessage", "No error"}, {"result", "0"}};
    response.status = status;
    response.set_content(envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                         "application/json");
  });

  if (!server.bind_to_port("127.0.0.1", port)) {
    std::fprintf(stderr, "bare_server: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("Listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
