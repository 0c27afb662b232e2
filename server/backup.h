// Backup files of the database.
#pragma once

struct App;

// The automatic backup taken at start-up, when the settings ask for it.
// Failures are logged; start-up goes on.
void autoBackupOnStart(App& app);
