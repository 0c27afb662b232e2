// Backup files of the database and restoring one of them.
//
// A backup is a compacted, consistent copy of the live database written by
// SQLite ("VACUUM INTO") to backups/zarvo-<yyyymmdd-hhmmss>-<tag>.db in the
// data folder, optionally copied to a second folder. Automatic backups are
// pruned to the newest `backup.keep`; manual and pre-restore ones are kept.
//
//   BackupItem b = makeBackup(app, "manual");   // throws on any failure
//   for (auto& f : listBackupFiles(app)) ...      // newest first
//
// A restore replaces the live file while App.mu is held exclusively: the
// candidate is checked first, the current state is saved as a pre-restore
// backup, and a failure after the old handle was closed puts the previous
// state back, so the café always keeps a usable database.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "json.h"

class Ctx;
struct Req;
struct Reply;

struct BackupItem {
  std::string name;
  int64_t size = 0;
  int64_t createdAt = 0;  // the file's modification time, Unix ms
};
Json toJson(const BackupItem& b);

// data folder/backups, created (with its parents) when missing.
std::string backupDir(App& app);
// Files ending in ".db" in the backup folder, newest first; a folder that
// cannot be read gives an empty list.
std::vector<BackupItem> listBackupFiles(App& app);
// A new backup tagged "manual", "auto" or "pre-restore", then the copy to
// backup.extra_dir and the pruning. Written from one snapshot of its own
// under a temporary name, synced and renamed; a second backup within the
// same second is named "…-<tag>-2.db". Throws when the backup itself fails;
// a failed copy to the extra folder is only logged.
BackupItem makeBackup(App& app, const std::string& tag);
// Deletes the automatic backups beyond the newest keep (30 when keep < 1).
void pruneBackups(App& app, int keep);

// At start-up, once requests are served (it takes a shared hold of App::mu
// and reads a snapshot of its own): one "auto" backup a calendar day when
// backup.auto_on_start is on. Failures are logged; serving goes on.
void autoBackupOnStart(App& app);
// At start-up, before requests are served: removes the candidate and
// rollback files a restore cut short by a crash or power cut left in the
// data folder (they may be as large as the database), exports being
// written, and backups being written (never listed meanwhile).
void removeRestoreLeftovers(App& app);
// After a workday was closed, committed and the write lock released: an
// "auto" backup when backup.auto_on_close_day is on. Gives null when off,
// else {"ok": true, "item": …} or, for a failure (also logged),
// {"ok": false, "error": …}.
Json backupOnClose(App& app);

// Registers backupOnClose to follow every workday close of app (App::onDayClosed):
// when backup.auto_on_close_day is on, the close's reply gets a member
// "backup" once the write lock was released.
void followDayClose(App& app);

// Copies src to dst (created or truncated) and makes the copy durable.
// Every read, write, flush and close failure throws; a failed copy never
// passes for a complete one.
void copyFile(const std::string& src, const std::string& dst);
// Names accepted from clients: ^[A-Za-z0-9_.-]+\.db$
bool validBackupName(const std::string& name);
// Throws apiErr 400 unless path is a sound SQLite database of this program
// at a schema version this build can open.
void validateBackupFile(const std::string& path);

// Endpoints.
Json listBackups(Ctx& c);                         // GET /api/backups
Json createBackup(Ctx& c);                        // POST /api/backups
Json deleteBackup(Ctx& c);                        // DELETE /api/backups/{name}
Json downloadBackup(Ctx& c);                       // GET /api/backups/{name}
void restoreBackup(App& app, Req& r, Reply& w);   // own, streamed body

// The largest upload a restore accepts.
inline constexpr size_t kRestoreUploadLimit = size_t{2} << 30;  // 2 GiB

// Seams for the tests and benchmarks; unset in the program.
struct BackupHooks {
  // The clock of backup names (normally the system clock).
  std::function<Clock::time_point()> nameClock;
  // Called at each named step of a restore; a throw there is a failure of
  // that step. Steps: "candidate-written", "validated", "pre-restore",
  // "closed", "companions-removed", "replaced", "reopened".
  std::function<void(const std::string& step)> restoreStep;
  // Called once a backup's copy is written, before it gets its name.
  std::function<void()> backupWritten;
};
BackupHooks& backupHooks();
