/*
 * Carries out the program's system calls with POSIX, Linux and OpenSSL functions, from the
 * terminal, signals and files to hashing and sockets. File operations report failure by throwing
 * through fileFail, while the socket functions report it in their return values. The start-up
 * calls depend on order: signals must be blocked before other threads start, since threads inherit
 * the mask, and the time zone is set through the environment that the threads share. listenTcp and
 * acceptSocket build on setListenSocketOptions and pollSocket.
 */
#include "platform.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

void lowerThreadPriority() {
  // On Linux the nice value is per thread. Ten steps below the thread's own,
  // never above it: a server started with a nice value of its own (or by
  // root, who may raise it) keeps its heavy work behind everything else.
  const id_t self = static_cast<id_t>(gettid());
  // getpriority may return -1 as a real nice value, so errno is cleared first and alone tells an
  // error from that value.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return;
  // Nice values end at 19: a thread at 0 goes to 10, one at 15 would reach 25 and is held at 19. A
  // refused change is ignored.
  setpriority(PRIO_PROCESS, self, std::min(now + 10, 19));
}

void setConsoleTitle(const std::string& title) {
  // The title escape is understood by terminal emulators; anything else
  // (a pipe, a log file, a service manager) must not get control bytes.
  if (title.find('\0') != std::string::npos || !stdoutIsTerminal()) return;
  std::printf("\033]0;%s\007", title.c_str());
  // The sequence has no newline, so a line-buffered stdout would hold it back without the flush.
  std::fflush(stdout);
}

// The address is passed as an argument of its own, so no shell parses it. The child's standard
// streams go to /dev/null to keep its output off this terminal, and it gets a session of its own,
// so Ctrl+C here does not reach it.
void openBrowser(const std::string& url) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  // The child must not inherit the blocked stop signals.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdg-open", &fa, &attr, argv, environ) == 0) {
    // A detached thread collects the child's exit status: the caller returns at once, and the
    // finished opener does not remain as a zombie.
    std::thread([pid] {
      int st;
      waitpid(pid, &st, 0);
    }).detach();
  }
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
}

std::string exePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "";
  return p.string();
}

// An empty variable counts as unset: with XDG_CONFIG_HOME empty and HOME=/home/u the result is
// /home/u/.config.
std::string userConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config";
  return "";
}

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// The one definition of the set, used both for blocking and for sigwait. The two must agree,
// because a signal that is not blocked would take its default action instead of waiting for
// sigwait.
static sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);  // the terminal was closed
  return set;
}

void blockStopSignals() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchStopSignals(std::function<void()> onSignal) {
  // The signals are blocked in every thread (threads inherit the mask) and
  // taken synchronously on one watcher thread.
  blockStopSignals();
  sigset_t set = stopSignals();
  std::thread([set, onSignal = std::move(onSignal)] {
    int sig = 0;
    // sigwait returns the signal as a plain result, so onSignal runs as ordinary thread code, free
    // of the limits on signal handlers.
    if (sigwait(&set, &sig) == 0) onSignal();
    // Later signals stay blocked and pending: ignored.
  }).detach();
}

std::vector<std::string> lanIPv4Addresses() {
  std::vector<std::string> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* a = list; a; a = a->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, so that test has to come
    // first.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_flags & IFF_LOOPBACK) continue;
    auto* sin = reinterpret_cast<struct sockaddr_in*>(a->ifa_addr);
    if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
    char buf[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out.emplace_back(buf);
  }
  freeifaddrs(list);
  return out;
}

void loadTimeZone() {
  // With TZ unset glibc re-reads /etc/localtime on every tzset (so on every
  // mktime); named explicitly, the zone is read once and kept.
  const char* tz = std::getenv("TZ");
  // A TZ that is already set is kept. setenv changes the environment of the whole process, which
  // is not safe while other threads read it.
  if (!tz) setenv("TZ", ":/etc/localtime", 1);
  tzset();
}

bool lockForProcess(const std::string& path) {
  // Without O_TRUNC the existing contents survive. O_CLOEXEC matters for the lock: a flock belongs
  // to the open file, so a started program that inherited the descriptor could hold the lock after
  // this process ended.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open, and the lock with it
}

struct tm localTm(time_t t) {
  struct tm out {};
  localtime_r(&t, &out);
  return out;
}

struct tm utcTm(time_t t) {
  struct tm out {};
  gmtime_r(&t, &out);
  return out;
}

// ---- files ----

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {
// The error number comes in as a value, so a caller can save errno before its cleanup changes it.
[[noreturn]] void fileFail(const char* op, const std::string& path, int err) {
  throw std::runtime_error(std::string(op) + " " + path + ": " + std::strerror(err));
}
}  // namespace

OutFile::OutFile(const std::string& path, Mode mode) : path_(path) {
  // With O_EXCL the kernel checks and creates in one step, so no other process can create the path
  // in between.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CreateNew ? O_EXCL : O_TRUNC);
  do {
    fd_ = ::open(path.c_str(), flags, 0666);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fileFail("open", path, errno);
}

OutFile::~OutFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutFile::write(const char* data, size_t n) {
  // One write may take fewer bytes than asked: with n = 10 and w = 4, data moves on by 4 and the
  // next round writes the remaining 6.
  while (n > 0) {
    ssize_t w = ::write(fd_, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      fileFail("write", path_, errno);
    }
    // Without this a result of zero would repeat the loop forever.
    if (w == 0) fileFail("write", path_, EIO);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void OutFile::sync() {
  if (::fsync(fd_) != 0) fileFail("sync", path_, errno);
}

void OutFile::close() {
  int fd = fd_;
  // Cleared before the close, so the destructor does not close the same number again, even when
  // this call throws.
  fd_ = -1;
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close another thread's file.
  if (::close(fd) != 0 && errno != EINTR) fileFail("close", path_, errno);
}

InFile::InFile(const std::string& path) : path_(path) {
  do {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) fileFail("open", path, errno);
}

InFile::~InFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t InFile::read(char* data, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, data, n);
    // Fewer than n bytes is not an error; a caller that needs them all has to read on until 0.
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fileFail("read", path_, errno);
  }
}

size_t InFile::readAt(char* data, size_t n, uint64_t offset) {
  for (;;) {
    ssize_t r = ::pread(fd_, data, n, static_cast<off_t>(offset));
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) fileFail("read", path_, errno);
  }
}

// rename works only within one file system; across two it fails and this throws, so the new file
// must be prepared on the same file system as the target.
void replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fileFail("rename", from, errno);
}

void syncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fileFail("open", path, errno);
  int r = ::fsync(fd);
  // Saved before close, which may overwrite errno.
  int err = errno;
  ::close(fd);
  if (r != 0) fileFail("sync", path, err);
}

void syncDir(const std::string& dir) {
  // O_DIRECTORY makes the open fail when the path is not a folder.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fileFail("open", dir, errno);
  int r = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (r != 0) fileFail("sync", dir, err);
}

void secureRandom(unsigned char* out, size_t n) {
  // RAND_bytes reports success only with 1. A request for zero bytes skips the call and succeeds.
  if (n > 0 && RAND_bytes(out, static_cast<int>(n)) != 1) throw std::runtime_error("secure random source failed");
}

std::string sha256(const std::string& data) {
  // Room for the largest digest OpenSSL has; len then holds the 32 bytes of SHA-256. The result is
  // raw bytes, not hex, and may contain NULs.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256 failed");
  }
  return std::string(reinterpret_cast<const char*>(md), len);
}

std::string pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations, size_t outLen) {
  std::string out(outLen, '\0');
  // OpenSSL takes the rounds and the output length as int, so both are checked before the casts.
  if (iterations == 0 || iterations > INT_MAX || outLen > INT_MAX ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(outLen),
                        reinterpret_cast<unsigned char*>(out.data())) != 1) {
    throw std::runtime_error("pbkdf2 failed");
  }
  return out;
}

void setListenSocketOptions(SocketHandle s) {
  // SO_REUSEADDR only binds over TIME_WAIT here; SO_REUSEPORT would let a
  // second process share a busy port.
  int yes = 1;
  setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int pollSocket(SocketHandle s, bool forWrite, int timeoutMs) {
  pollfd p{static_cast<int>(s), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  if (r == 0) return 0;
  // Only a wait for writing turns error flags into -1. A wait for reading reports ready, and the
  // recv that follows delivers the error or the end of the stream.
  if (forWrite && (p.revents & (POLLERR | POLLNVAL))) return -1;
  return 1;
}

// MSG_NOSIGNAL turns a broken pipe into an EPIPE result. The count may be below n, and an
// interrupted call is not repeated here, so the caller handles both.
long sendSocket(SocketHandle s, const char* data, size_t n) {
  return static_cast<long>(::send(static_cast<int>(s), data, n, MSG_NOSIGNAL));
}

SocketHandle listenTcp(const std::string& host, int port, int backlog, int& boundPort, std::string& err) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE with a null host yields the wildcard address, so an empty host listens on all
  // interfaces.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    err = gai_strerror(rc);
    return kNoSocket;
  }
  // Each failed attempt replaces this value, so err names the reason of the last address tried.
  int failure = EADDRINUSE;
  int fd = -1;
  // The first address that both binds and listens ends the loop; a socket that fails either step
  // is closed before the next try.
  for (addrinfo* a = list; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = errno;
      continue;
    }
    // Has to come before bind, which is where the option takes effect.
    setListenSocketOptions(fd);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, backlog) != 0) {
      failure = errno;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    err = std::strerror(failure);
    return kNoSocket;
  }
  // The socket is asked for its port because port 0 lets the kernel choose one. The port is stored
  // in network byte order, at a place that depends on the address family.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boundPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

SocketHandle acceptSocket(SocketHandle listener, int timeoutMs) {
  // A timeout and a failed wait both give kNoSocket, so the caller cannot tell them apart.
  if (pollSocket(listener, false, timeoutMs) <= 0) return kNoSocket;
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  int yes = 1;
  // Small writes go out at once instead of waiting for earlier data to be acknowledged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  return fd;
}

long recvSocket(SocketHandle s, char* data, size_t n) {
  long r;
  do {
    r = static_cast<long>(::recv(static_cast<int>(s), data, n, 0));
  } while (r < 0 && errno == EINTR);
  return r;
}

std::string socketAddress(SocketHandle s, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int r = peer ? ::getpeername(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len)
               : ::getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&ss), &len);
  char host[NI_MAXHOST];
  // NI_NUMERICHOST gives the address as digits, without a name lookup that could block.
  if (r != 0 || ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

void shutdownSocketSend(SocketHandle s) { ::shutdown(static_cast<int>(s), SHUT_WR); }

// The shutdown acts on the connection itself and wakes a thread blocked in recv on it, which close
// alone does not do.
void closeSocket(SocketHandle s) {
  ::shutdown(static_cast<int>(s), SHUT_RDWR);
  ::close(static_cast<int>(s));
}

// Only the return value counts; buf merely has room for the larger, 16-byte IPv6 form. "::1"
// passes, while "127.1" and "localhost" do not.
bool isIPLiteral(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}
