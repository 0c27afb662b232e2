// The platform module on Windows: console, browser, folders, console
// control events, interface addresses, BCrypt, Winsock.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include "platform.h"

// winsock2.h before windows.h (which would pull in the old winsock.h).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

// UTF-8 → UTF-16; ok=false (and an empty result) when the text is not
// valid UTF-8 or holds a NUL, which a Windows string cannot carry.
std::wstring widen(const std::string& s, bool& ok) {
  ok = false;
  if (s.find('\0') != std::string::npos) return {};
  if (s.empty()) {
    ok = true;
    return {};
  }
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), w.data(), n) != n) {
    return {};
  }
  ok = true;
  return w;
}

std::string narrow(const wchar_t* w, size_t len) {
  if (len == 0) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

// One argument of a command line as CreateProcess's parser reads it back
// (backslashes are literal except before a quote).
std::wstring quoteArg(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

// Starts a program with its window hidden and without waiting for it.
bool startHidden(const std::wstring& cmdLine) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  std::wstring buf = cmdLine;  // CreateProcessW may write into it
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// The stop function, and whether a stop event came before it was set.
std::mutex stopMu;
std::function<void()> stopFn;
bool stopPending = false;
bool stopCalled = false;

void callStopOnce() {
  std::function<void()> fn;
  {
    std::lock_guard lk(stopMu);
    if (stopCalled) return;
    if (!stopFn) {
      stopPending = true;
      return;
    }
    stopCalled = true;
    fn = stopFn;
  }
  fn();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  callStopOnce();
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // The system ends the process as soon as this handler returns; the
    // orderly stop (its grace period, then the database's close) ends it
    // first, from the main thread. The system's own limit for a closed
    // window is 5 s.
    std::this_thread::sleep_for(std::chrono::seconds(10));
  }
  return TRUE;
}

void installConsoleHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

}  // namespace

void lowerThreadPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }

void setConsoleTitle(const std::string& title) {
  bool ok = false;
  std::wstring w = widen(title, ok);
  if (!ok) return;
  SetConsoleTitleW(w.c_str());
  SetConsoleOutputCP(CP_UTF8);
}

void openBrowser(const std::string& url) {
  bool ok = false;
  std::wstring w = widen(url, ok);
  if (!ok || w.empty()) return;
  for (wchar_t c : w) {
    if (c < 0x20) return;  // no control characters on a command line
  }
  if (startHidden(L"rundll32 url.dll,FileProtocolHandler " + quoteArg(w))) return;
  // cmd expands %NAME% and ends its quoting at a quote: such an address is
  // not given to it.
  if (w.find_first_of(L"\"%") != std::wstring::npos) return;
  startHidden(L"cmd /c start \"\" \"" + w + L"\"");
}

std::string exePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::path(buf), ec);
  const std::wstring& w = ec ? buf : resolved.native();
  return narrow(w.data(), w.size());
}

std::string userConfigDir() {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)) && path) {
    out = narrow(path, wcslen(path));
  }
  CoTaskMemFree(path);
  return out;
}

// A console handle answers GetConsoleMode; a pipe, a file or the NUL device
// (which the C library's isatty takes for a terminal) do not.
bool stdinIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool stdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Console control events arrive on a thread of their own. From here on
// they no longer end the process: the first one is kept until
// watchStopSignals names what to do.
void blockStopSignals() { installConsoleHandler(); }

void watchStopSignals(std::function<void()> onSignal) {
  installConsoleHandler();
  bool pending;
  {
    std::lock_guard lk(stopMu);
    stopFn = std::move(onSignal);
    pending = stopPending && !stopCalled;
  }
  if (pending) callStopOnce();
}

std::vector<std::string> lanIPv4Addresses() {
  std::vector<std::string> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG r = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && r == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    r = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (r != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      auto* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      auto* sin = reinterpret_cast<sockaddr_in*>(sa);
      if ((ntohl(sin->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN];
      if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
    }
  }
  return out;
}

void loadTimeZone() { _tzset(); }

bool lockForProcess(const std::string& path) {
  bool ok = false;
  std::wstring w = widen(path, ok);
  if (!ok) return false;
  HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // A byte far past the contents: locking it leaves the file readable.
  OVERLAPPED at{};
  at.Offset = 0;
  at.OffsetHigh = 1;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    CloseHandle(h);
    return false;
  }
  return true;  // the handle stays open, and the lock with it
}

struct tm localTm(time_t t) {
  struct tm out {};
  localtime_s(&out, &t);
  return out;
}

struct tm utcTm(time_t t) {
  struct tm out {};
  gmtime_s(&out, &t);
  return out;
}

void secureRandom(unsigned char* out, size_t n) {
  while (n > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(n, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("secure random source failed");
    }
    out += chunk;
    n -= chunk;
  }
}

std::string sha256(const std::string& data) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    throw std::runtime_error("sha256 failed");
  }
  BCRYPT_HASH_HANDLE h = nullptr;
  unsigned char md[32];
  bool ok = BCRYPT_SUCCESS(BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0));
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t left = data.size();
  while (ok && left > 0) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(left, 1u << 30));
    ok = BCRYPT_SUCCESS(BCryptHashData(h, const_cast<PUCHAR>(p), chunk, 0));
    p += chunk;
    left -= chunk;
  }
  ok = ok && BCRYPT_SUCCESS(BCryptFinishHash(h, md, sizeof md, 0));
  if (h) BCryptDestroyHash(h);
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("sha256 failed");
  return std::string(reinterpret_cast<const char*>(md), sizeof md);
}

std::string pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations, size_t outLen) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    throw std::runtime_error("pbkdf2 failed");
  }
  std::string out(outLen, '\0');
  bool ok = iterations > 0 && password.size() <= ULONG_MAX && salt.size() <= ULONG_MAX && outLen <= ULONG_MAX &&
            BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
                alg, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())), static_cast<ULONG>(password.size()),
                reinterpret_cast<PUCHAR>(const_cast<char*>(salt.data())), static_cast<ULONG>(salt.size()), iterations,
                reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(outLen), 0));
  BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("pbkdf2 failed");
  return out;
}

void setListenSocketOptions(SocketHandle s) {
  // On Windows SO_REUSEADDR lets another socket take over a port that is
  // already listening; exclusive use refuses that, which the port search
  // and the detection of a running instance rely on.
  int yes = 1;
  setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
}

int pollSocket(SocketHandle s, bool forWrite, int timeoutMs) {
  WSAPOLLFD p{static_cast<SOCKET>(s), static_cast<SHORT>(forWrite ? POLLOUT : POLLIN), 0};
  int r = WSAPoll(&p, 1, timeoutMs);
  if (r == SOCKET_ERROR) return WSAGetLastError() == WSAEINTR ? 0 : -1;
  if (r == 0) return 0;
  if (forWrite && (p.revents & (POLLERR | POLLNVAL))) return -1;
  return 1;
}

long sendSocket(SocketHandle s, const char* data, size_t n) {
  int len = static_cast<int>(std::min<size_t>(n, 1u << 30));
  return ::send(static_cast<SOCKET>(s), data, len, 0);
}

namespace {
// Winsock is started once, before the first socket.
void startWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

std::string winsockError(int code) {
  switch (code) {
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEACCES: return "Permission denied";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    default: return "error " + std::to_string(code);
  }
}
}  // namespace

SocketHandle listenTcp(const std::string& host, int port, int backlog, int& boundPort, std::string& err) {
  startWinsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    err = winsockError(rc);
    return kNoSocket;
  }
  int failure = WSAEADDRINUSE;
  SOCKET fd = INVALID_SOCKET;
  for (addrinfo* a = list; a && fd == INVALID_SOCKET; a = a->ai_next) {
    fd = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
      failure = WSAGetLastError();
      continue;
    }
    setListenSocketOptions(static_cast<SocketHandle>(fd));
    if (::bind(fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0 || ::listen(fd, backlog) != 0) {
      failure = WSAGetLastError();
      ::closesocket(fd);
      fd = INVALID_SOCKET;
    }
  }
  ::freeaddrinfo(list);
  if (fd == INVALID_SOCKET) {
    err = winsockError(failure);
    return kNoSocket;
  }
  sockaddr_storage ss{};
  int len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  boundPort = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return static_cast<SocketHandle>(fd);
}

SocketHandle acceptSocket(SocketHandle listener, int timeoutMs) {
  if (pollSocket(listener, false, timeoutMs) <= 0) return kNoSocket;
  SOCKET fd = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (fd == INVALID_SOCKET) return kNoSocket;
  int yes = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
  return static_cast<SocketHandle>(fd);
}

long recvSocket(SocketHandle s, char* data, size_t n) {
  int len = static_cast<int>(std::min<size_t>(n, 1u << 30));
  return ::recv(static_cast<SOCKET>(s), data, len, 0);
}

std::string socketAddress(SocketHandle s, bool peer) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  int r = peer ? ::getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len)
               : ::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len);
  char host[NI_MAXHOST];
  if (r != 0 || ::getnameinfo(reinterpret_cast<sockaddr*>(&ss), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
    return "";
  }
  return host;
}

void shutdownSocketSend(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_SEND); }

void closeSocket(SocketHandle s) {
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(s));
}

bool isIPLiteral(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// ---- files ----
// The C runtime's descriptors over wide paths: the same int descriptor as
// the Linux side keeps, so the classes' members stay one definition.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

[[noreturn]] void fileFail(const char* op, const std::string& path, int err) {
  throw std::runtime_error(std::string(op) + " " + path + ": " + std::strerror(err));
}

[[noreturn]] void winFileFail(const char* op, const std::string& path, DWORD err) {
  throw std::runtime_error(std::string(op) + " " + path + ": system error " + std::to_string(err));
}

std::wstring widePath(const std::string& path) {
  bool ok = true;
  std::wstring w = widen(path, ok);
  if (!ok) fileFail("open", path, EINVAL);
  return w;
}

int openFd(const std::string& path, int flags) {
  int fd = -1;
  const errno_t e = _wsopen_s(&fd, widePath(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _SH_DENYNO,
                              _S_IREAD | _S_IWRITE);
  if (e != 0 || fd < 0) fileFail("open", path, e != 0 ? e : errno);
  return fd;
}

}  // namespace

OutFile::OutFile(const std::string& path, Mode mode) : path_(path) {
  fd_ = openFd(path, _O_WRONLY | _O_CREAT | (mode == CreateNew ? _O_EXCL : _O_TRUNC));
}

OutFile::~OutFile() {
  if (fd_ >= 0) _close(fd_);
}

void OutFile::write(const char* data, size_t n) {
  while (n > 0) {
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, INT_MAX));
    const int w = _write(fd_, data, chunk);
    if (w < 0) fileFail("write", path_, errno);
    if (w == 0) fileFail("write", path_, EIO);
    data += w;
    n -= static_cast<size_t>(w);
  }
}

void OutFile::sync() {
  if (_commit(fd_) != 0) fileFail("sync", path_, errno);
}

void OutFile::close() {
  const int fd = fd_;
  fd_ = -1;
  if (_close(fd) != 0) fileFail("close", path_, errno);
}

InFile::InFile(const std::string& path) : path_(path) { fd_ = openFd(path, _O_RDONLY); }

InFile::~InFile() {
  if (fd_ >= 0) _close(fd_);
}

size_t InFile::read(char* data, size_t n) {
  const int r = _read(fd_, data, static_cast<unsigned>(std::min<size_t>(n, INT_MAX)));
  if (r < 0) fileFail("read", path_, errno);
  return static_cast<size_t>(r);
}

size_t InFile::readAt(char* data, size_t n, uint64_t offset) {
  // A positioned read through the file's handle; the descriptor's own
  // position is put back afterwards.
  const __int64 at = _lseeki64(fd_, 0, SEEK_CUR);
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  OVERLAPPED ov{};
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  const BOOL ok = ReadFile(h, data, want, &got, &ov);
  const DWORD err = ok ? 0 : GetLastError();
  if (at >= 0) _lseeki64(fd_, at, SEEK_SET);
  if (!ok && err != ERROR_HANDLE_EOF) winFileFail("read", path_, err);
  return got;
}

void replaceFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    winFileFail("rename", from, GetLastError());
  }
}

void syncFile(const std::string& path) {
  const int fd = openFd(path, _O_RDWR);
  const int r = _commit(fd);
  const int err = errno;
  _close(fd);
  if (r != 0) fileFail("sync", path, err);
}

// A rename with MOVEFILE_WRITE_THROUGH is on disk when it returns, and
// Windows has no handle on a folder to flush: nothing to do.
void syncDir(const std::string&) {}
