#pragma once
// A tiny HTTP/1.0 server on 127.0.0.1 for display tests: fixed routes, one
// request per connection, served on its own thread until destroyed.
// "{port}" in a reply's body or location becomes the server's port.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vq::shell::testing {

struct HttpReply {
  int status = 200;
  std::string content_type = "text/html";
  std::string body;
  std::string location;  // for redirects
};

class LoopbackHttp {
 public:
  explicit LoopbackHttp(std::map<std::string, HttpReply> routes);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" + path
  std::string url(const std::string& path) const;
  // Paths requested so far.
  std::vector<std::string> requested() const;

 private:
  void serve();
  std::map<std::string, HttpReply> routes_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> requested_;
  std::thread thread_;
};

}  // namespace vq::shell::testing
