#include "backup.h"

#include "app.h"

void autoBackupOnStart(App&) {
  // Backup files are not written yet; start-up goes on without one.
}
