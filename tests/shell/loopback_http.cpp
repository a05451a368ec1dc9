/*
 * Serves fixed routes over HTTP/1.0 on the loopback interface from one background thread. The
 * constructor binds port 0 so the kernel picks a free port, reads the chosen port back with
 * getsockname, then starts serve(). The destructor sets stop_, which serve() rechecks after each
 * 50 ms poll, and joins the thread before closing the listener. Each connection is read to the end
 * of its headers, its path is recorded under mutex_ for requested(), and it is answered once and
 * closed.
 */
#include "tests/shell/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace vq::shell::testing {

LoopbackHttp::LoopbackHttp(std::map<std::string, HttpReply> routes) : routes_(std::move(routes)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  // getsockname fills sin_port in network byte order.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LoopbackHttp::~LoopbackHttp() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string LoopbackHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHttp::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

void LoopbackHttp::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout bounds how long the destructor waits for the loop to see stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads only until the blank line that ends the headers, or past 64 KiB; any request body is
    // not waited for.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd c{client, POLLIN, 0};
      if (::poll(&c, 1, 2000) <= 0) break;
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::string path = "/";
    const size_t space = request.find(' ');
    if (space != std::string::npos) {
      const size_t end = request.find(' ', space + 1);
      // The path is the text between the first two spaces, so "GET /a?b=1 HTTP/1.0" gives
      // "/a?b=1"; with no second space it runs to the end of what was read.
      path = request.substr(space + 1, end - space - 1);
    }
    {
      std::lock_guard lock(mutex_);
      requested_.push_back(path);
    }
    const size_t query = path.find('?');
    // Routes match without the query while requested_ keeps it; with no '?' the whole path is
    // looked up.
    auto it = routes_.find(path.substr(0, query));
    HttpReply reply =
        it != routes_.end() ? it->second : HttpReply{404, "text/plain", "not found", ""};
    // reply is a copy, so replacing {port} leaves routes_ unchanged for the next request.
    for (std::string* text : {&reply.body, &reply.location}) {
      for (size_t at = text->find("{port}"); at != std::string::npos; at = text->find("{port}")) {
        text->replace(at, 6, std::to_string(port_));
      }
    }
    std::string head = "HTTP/1.0 " + std::to_string(reply.status) +
                       " X\r\nContent-Type: " + reply.content_type +
                       "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                       "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
    head += "\r\n";
    const std::string out = head + reply.body;
    size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::send(client, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(client);
  }
}

}  // namespace vq::shell::testing
