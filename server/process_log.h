// The process log: one line per event, with its local time.
#pragma once

#include <string>

// Process log: "yyyy/mm/dd hh:mm:ss message" to stderr, or to stdout and the
// log file once logToFile() succeeded.
void logLine(const std::string& msg);
bool logToFile(const std::string& path);
