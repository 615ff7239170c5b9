// The least an MCP server can do per call, as a floor for bench/mcp_load's figures: every request
// on a keep-alive loopback connection gets a fixed answer (initialize a session, any other call a
// text result, a notification 202), read and written by one blocking thread per connection, with
// no JSON parsing and no tool behind it. What a call costs here is what the machine's loopback,
// system calls and wake-ups cost; what a real server costs beyond it is its own.
//   mcp_floor [port]   (0 or none: a free port; prints the URL on stdout)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The value of the request's "id" member as it stands in the text (a number or a string), or
// empty for a notification.
std::string_view IdOf(std::string_view body) {
  const std::size_t key = body.find("\"id\":");
  if (key == std::string_view::npos) return {};
  std::size_t start = key + 5;
  while (start < body.size() && body[start] == ' ')
    ++start;
  const std::size_t end = body.find_first_of(",}", start);
  return end == std::string_view::npos ? std::string_view{} : body.substr(start, end - start);
}

std::string Answer(std::string_view body) {
  const std::string_view id = IdOf(body);
  if (id.empty()) return "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n";
  const bool initialize = body.find("\"initialize\"") != std::string_view::npos;
  const std::string result = initialize
                                 ? R"({"protocolVersion":"2025-03-26","capabilities":{"tools":{}},)"
                                   R"("serverInfo":{"name":"floor","version":"1"}})"
                                 : R"({"content":[{"type":"text","text":"ok"}]})";
  const std::string json =
      "{\"jsonrpc\":\"2.0\",\"id\":" + std::string(id) + ",\"result\":" + result + "}";
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nMcp-Session-Id: floor\r\n"
         "Content-Length: " +
         std::to_string(json.size()) + "\r\n\r\n" + json;
}

// Reads more of the connection into `buffer`; false once the peer is gone.
bool ReadMore(int fd, std::string& buffer) {
  char chunk[16384];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::size_t ContentLength(std::string_view head) {
  for (std::size_t line = head.find("\r\n"); line != std::string_view::npos;
       line = head.find("\r\n", line + 2)) {
    constexpr std::string_view kName = "content-length:";
    if (head.size() - line - 2 >= kName.size() &&
        ::strncasecmp(head.data() + line + 2, kName.data(), kName.size()) == 0)
      return std::strtoul(head.data() + line + 2 + kName.size(), nullptr, 10);
  }
  return 0;
}

void Serve(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string buffer;
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!ReadMore(fd, buffer)) return (void)::close(fd);
    }
    const std::size_t length = ContentLength(std::string_view(buffer).substr(0, head_end));
    const std::size_t end = head_end + 4 + length;
    while (buffer.size() < end) {
      if (!ReadMore(fd, buffer)) return (void)::close(fd);
    }
    const std::string out = Answer(std::string_view(buffer).substr(head_end + 4, length));
    buffer.erase(0, end);
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
      if (n <= 0) return (void)::close(fd);
      sent += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(argc > 1 ? std::atoi(argv[1]) : 0));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("mcp_floor");
    return 1;
  }
  std::printf("http://127.0.0.1:%u/mcp\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd >= 0) std::thread(Serve, fd).detach();
  }
}
