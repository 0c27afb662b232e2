// Everything that talks to the operating system beyond plain files, and the
// cryptography the system provides. platform_linux.cpp implements it for
// Linux (OpenSSL), platform_windows.cpp for Windows (kernel32, BCrypt,
// Winsock); nothing else in the program knows which system it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

// Sets the console window title (and makes console output UTF-8 where that
// is a separate switch). Does nothing when there is no console.
void setConsoleTitle(const std::string& title);

// Lowers the calling thread's scheduling priority for the rest of its life
// (work that may wait while the café's requests are answered: backups,
// reports over years). Does nothing where that is not allowed.
void lowerThreadPriority();

// Asks the desktop to open url in the default browser; never waits, and
// silently does nothing when no opener is available.
void openBrowser(const std::string& url);

// Full path of the running executable with symbolic links resolved; "" when
// it cannot be found.
std::string exePath();

// The per-user configuration folder (e.g. ~/.config); "" when unknown.
std::string userConfigDir();

// True when standard input / output is an interactive terminal.
bool stdinIsTerminal();
bool stdoutIsTerminal();

// Blocks the interrupt and termination signals in the calling thread and the
// threads it starts later; call first thing in main so that no thread dies by
// them. watchStopSignals then receives them.
void blockStopSignals();

// Calls onSignal (on a background thread) for the first interrupt or
// termination signal; later signals are ignored. Closing the console window
// or the session arrives here as a termination signal too.
void watchStopSignals(std::function<void()> onSignal);

// Non-loopback IPv4 addresses of the network interfaces, in the order the
// system lists them; empty on error.
std::vector<std::string> lanIPv4Addresses();

// Reads the local time zone once, for the life of the process; call at
// start-up before any thread starts. Without it the C library looks at the
// zone's file again on every mktime.
void loadTimeZone();

// Takes an exclusive lock on the file at path (created when missing) and
// keeps it until the process ends; false when another process holds it.
// The file's contents stay readable by others.
bool lockForProcess(const std::string& path);

// Calendar fields of an instant in the process's local time zone / in UTC
// (thread-safe forms of localtime and gmtime).
struct tm localTm(time_t t);
struct tm utcTm(time_t t);

// ---- files whose every failure matters (backups and restore) ----
// Each failing call throws std::runtime_error naming the operation, the
// path and the system's reason, e.g. "write /x/zarvo.db: No space left on
// device"; nothing is reported as done that was not.

// A file opened for writing.
//
//   OutFile f(path, OutFile::CreateNew);
//   f.write(buf, n); ...
//   f.sync();   // on disk before anyone relies on it
//   f.close();  // a failing close is an error too
class OutFile {
 public:
  enum Mode { Truncate, CreateNew };  // CreateNew fails when path exists
  OutFile(const std::string& path, Mode mode);
  ~OutFile();  // closes quietly when close() was not reached
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  void write(const char* data, size_t n);
  void sync();
  void close();

 private:
  std::string path_;
  int fd_ = -1;
};

// A file opened for reading.
class InFile {
 public:
  explicit InFile(const std::string& path);
  ~InFile();
  InFile(const InFile&) = delete;
  InFile& operator=(const InFile&) = delete;
  // Up to n bytes at the current position; 0 at the end.
  size_t read(char* data, size_t n);
  // Up to n bytes at offset, without moving the position.
  size_t readAt(char* data, size_t n, uint64_t offset);

 private:
  std::string path_;
  int fd_ = -1;
};

// Renames from to to in one step, replacing to when it exists: a reader of
// to sees the old file or the new one, never neither.
void replaceFile(const std::string& from, const std::string& to);
// Makes the contents of an existing file durable.
void syncFile(const std::string& path);
// Makes the entries of a folder (a rename, a new file) durable.
void syncDir(const std::string& dir);

// ---- cryptography: the system's own provider (OpenSSL on Linux, BCrypt on
// Windows) ----

// Fills out with n bytes from the secure random source; throws
// std::runtime_error when the source fails (never returns weaker bytes).
void secureRandom(unsigned char* out, size_t n);

// SHA-256 of data: 32 bytes. Throws std::runtime_error on failure.
std::string sha256(const std::string& data);

// PBKDF2-HMAC-SHA256 of password with salt over iterations rounds: outLen
// bytes. Throws std::runtime_error on failure.
std::string pbkdf2Sha256(const std::string& password, const std::string& salt, uint32_t iterations, size_t outLen);

// ---- sockets of the HTTP server ----

using SocketHandle = std::intptr_t;

inline constexpr SocketHandle kNoSocket = -1;

// A TCP socket listening on host:port (port 0: a free one, written to
// boundPort), with the options of setListenSocketOptions and the given
// backlog; kNoSocket and the system's reason in err when it cannot bind.
SocketHandle listenTcp(const std::string& host, int port, int backlog, int& boundPort, std::string& err);

// Waits up to timeoutMs for a connection on a listening socket: the new
// connection with TCP_NODELAY set, or kNoSocket.
SocketHandle acceptSocket(SocketHandle listener, int timeoutMs);

// recv(); the result as recv's (0 at the end of the stream, <0 an error).
long recvSocket(SocketHandle s, char* data, size_t n);

// The numeric address of the connection's far end (peer) or near end,
// "" when unknown.
std::string socketAddress(SocketHandle s, bool peer);

// Options of a listening socket before it binds: the port is taken
// exclusively (no second process may bind it while this one listens), and
// a restart may bind over connections still closing.
void setListenSocketOptions(SocketHandle s);

// Waits until the socket is readable (data, end of stream or an error to
// read) or writable (without an error); 1 ready, 0 timed out, -1 failed.
int pollSocket(SocketHandle s, bool forWrite, int timeoutMs);

// send() that never raises a broken-pipe signal; the result as send's.
long sendSocket(SocketHandle s, const char* data, size_t n);

// Ends the sending direction (the peer reads end of stream).
void shutdownSocketSend(SocketHandle s);

// Shuts both directions down and releases the socket.
void closeSocket(SocketHandle s);

// True when s is an IPv4 or IPv6 address literal (no brackets, no port).
bool isIPLiteral(const std::string& s);
