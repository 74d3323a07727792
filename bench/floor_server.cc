// The floor of the bench: the least work an HTTP/1.1 server can do per request on this
// machine, against which the bench shows how close ziphost comes. Every file of a folder is
// held in memory with its reply head from the start; one thread per processor the server
// may run on, each with an epoll loop of its own beside one shared listener (EPOLLEXCLUSIVE
// wakes one idle loop per new connection). Per batch of heads one recv; per complete head its
// reply queued, and the queue written with one writev of whatever the socket takes, the rest
// when the socket has room again. Keep-alive and pipelining; GET only, anything else closes.
//
// Usage: floor_server PORT FOLDER (listens on 127.0.0.1; GET /NAME answers FOLDER/NAME)

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// A whole reply as it goes on the wire: its head, then its body.
struct Reply {
  std::string head;
  std::string body;
  size_t size() const { return head.size() + body.size(); }
};

// One reply owed to a connection.
struct Pending {
  const Reply* reply;
  size_t sent;  // of head and body together
  bool last;    // the client closes after it (HTTP/1.0, "Connection: close")
};

// A client's connection, owned by the loop that accepted it.
struct Connection {
  explicit Connection(int socket) : fd(socket) {}
  int fd;
  std::string unfinished;   // the start of a head whose end has not come yet
  std::deque<Pending> out;  // replies not yet written whole, in the order asked
  bool full = false;        // the socket took less than offered: wait until it has room
  bool closing = false;     // a last reply is queued; what follows it is not read
};

constexpr size_t kLongestHead = 64 * 1024;
constexpr size_t kReadSize = 16 * 1024;
constexpr int kMostPieces = 64;  // of one writev: the replies of a pipelined batch

std::map<std::string, Reply, std::less<>> replies;  // by path, "/index.html"
const Reply not_found{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", ""};

void load(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) perror(folder.c_str()), exit(1);
  while (dirent* entry = readdir(dir)) {
    if (entry->d_type != DT_REG) continue;
    std::ifstream file(folder + "/" + entry->d_name, std::ios::binary);
    std::ostringstream body;
    body << file.rdbuf();
    Reply& reply = replies["/" + std::string(entry->d_name)];
    reply.body = body.str();
    reply.head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
  }
  closedir(dir);
}

bool wants_close(std::string_view head) {
  if (head.substr(0, head.find("\r\n")).ends_with("HTTP/1.0")) return true;
  std::string_view asked = "\r\nconnection: close";
  auto same = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return std::search(head.begin(), head.end(), asked.begin(), asked.end(), same) != head.end();
}

// Queues the reply of every complete head in `data`; returns how much of it was used, or
// npos when the connection must close (not a GET, a head too long).
size_t queue_replies(Connection& c, std::string_view data) {
  size_t used = 0;
  while (!c.closing) {
    size_t end = data.find("\r\n\r\n", used);
    if (end == std::string_view::npos) break;
    std::string_view head = data.substr(used, end + 4 - used);
    used = end + 4;
    if (!head.starts_with("GET ")) return std::string_view::npos;
    std::string_view path = head.substr(4, head.find_first_of(" ?", 4) - 4);
    auto found = replies.find(path);
    c.closing = wants_close(head);
    c.out.push_back({found == replies.end() ? &not_found : &found->second, 0, c.closing});
  }
  return data.size() - used > kLongestHead ? std::string_view::npos : used;
}

// One recv per batch: a read shorter than asked leaves the socket empty, and with edge
// triggering the next bytes wake the loop again.
bool read_heads(Connection& c) {
  char buffer[kReadSize];
  for (;;) {
    ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
    if (got <= 0) return got < 0 && errno == EAGAIN;
    std::string_view data(buffer, got);
    if (!c.unfinished.empty()) data = c.unfinished.append(data);
    size_t used = queue_replies(c, data);
    if (used == std::string_view::npos) return false;
    c.unfinished = std::string(data.substr(used));
    if (static_cast<size_t>(got) < sizeof buffer) return true;
  }
}

// Writes the queue, one writev at a time, until it is empty or the socket full; false when
// the connection is done.
bool write_replies(Connection& c) {
  while (!c.out.empty()) {
    iovec pieces[kMostPieces];
    int count = 0;
    size_t offered = 0;
    for (auto p = c.out.begin(); p != c.out.end() && count + 2 <= kMostPieces; ++p) {
      size_t skip = p->sent;
      for (const std::string* part : {&p->reply->head, &p->reply->body}) {
        if (skip >= part->size()) {
          skip -= part->size();
          continue;
        }
        pieces[count++] = {const_cast<char*>(part->data()) + skip, part->size() - skip};
        offered += part->size() - skip;
        skip = 0;
      }
    }
    ssize_t written = writev(c.fd, pieces, count);
    if (written < 0 && errno != EAGAIN) return false;
    c.full = written < 0 || static_cast<size_t>(written) < offered;
    for (size_t left = std::max<ssize_t>(written, 0); left > 0;) {
      Pending& p = c.out.front();
      size_t taken = std::min(left, p.reply->size() - p.sent);
      p.sent += taken;
      left -= taken;
      if (p.sent < p.reply->size()) break;
      if (p.last) return false;
      c.out.pop_front();
    }
    if (c.full) return true;
  }
  return true;
}

bool on_event(Connection& c, uint32_t events) {
  if (events & (EPOLLERR | EPOLLHUP)) return false;
  if (events & EPOLLOUT) c.full = false;
  if ((events & EPOLLIN) && !read_heads(c)) return false;
  return c.full || write_replies(c);
}

void accept_one(int listener, int loop) {
  int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
  if (fd < 0) return;  // another loop took it
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  epoll_event event{EPOLLIN | EPOLLOUT | EPOLLET, {.ptr = new Connection(fd)}};
  epoll_ctl(loop, EPOLL_CTL_ADD, fd, &event);
}

void serve(int listener) {
  int loop = epoll_create1(0);
  epoll_event event{EPOLLIN | EPOLLEXCLUSIVE, {.ptr = nullptr}};  // nullptr: the listener
  epoll_ctl(loop, EPOLL_CTL_ADD, listener, &event);
  epoll_event ready[256];
  for (;;) {
    int count = epoll_wait(loop, ready, 256, -1);
    for (int i = 0; i < count; ++i) {
      auto* c = static_cast<Connection*>(ready[i].data.ptr);
      if (!c) {
        accept_one(listener, loop);
      } else if (!on_event(*c, ready[i].events)) {
        close(c->fd);  // also takes it out of the loop
        delete c;
      }
    }
  }
}

int listen_on(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) || listen(fd, 4096))
    perror("floor_server: listen"), exit(1);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fprintf(stderr, "usage: floor_server PORT FOLDER\n"), 2;
  load(argv[2]);
  int listener = listen_on(atoi(argv[1]));
  cpu_set_t cpus;
  sched_getaffinity(0, sizeof cpus, &cpus);
  std::vector<std::thread> loops;
  for (int i = 1; i < CPU_COUNT(&cpus); ++i) loops.emplace_back(serve, listener);
  serve(listener);
}
