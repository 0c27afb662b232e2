#include "ctx.h"

#include <filesystem>

#include "logs.h"
#include "platform.h"
#include "process_log.h"
#include "replies.h"
#include "static_files.h"

const User* Ctx::user() const { return userOf(req); }

std::string Ctx::userName() const { return ::userName(req); }

const SettingsMap& Ctx::settingsMap() {
  if (!map_) map_ = loadSettingsMap(q);
  return *map_;
}

const Settings& Ctx::settings() {
  if (!settings_) settings_ = settingsFromMap(settingsMap());
  return *settings_;
}

void Ctx::log(const std::string& action, const std::string& details) {
  logAction(q, now, userName(), action, details);
}

void Ctx::runAfterCommit() {
  auto fns = std::move(after_);
  after_.clear();
  for (auto& fn : fns) {
    // The writes are committed and the reply will say so; a failure here is
    // the follow-up's own and is logged.
    try {
      fn();
    } catch (const std::exception& e) {
      logLine(std::string("error: after commit: ") + e.what());
    }
  }
}

void Ctx::runAfterRelease(Json& reply) {
  auto fns = std::move(release_);
  release_.clear();
  for (auto& fn : fns) fn(reply);
}

std::nullptr_t Ctx::replyFile(const std::string& path, const std::string& contentType, bool temporary) {
  auto w = std::make_shared<Reply>();
  auto drop = [path] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };
  try {
    sendFile(req, *w, path, contentType);
  } catch (...) {
    if (temporary) drop();
    throw;
  }
  if (temporary) {
    if (w->file) {
      // The file goes when the last holder of the open handle lets it go:
      // after the last byte, or with a client that left halfway.
      std::shared_ptr<InFile> in = std::move(w->file->in);
      InFile* raw = in.get();
      w->file->in = std::shared_ptr<InFile>(raw, [in = std::move(in), drop](InFile*) mutable {
        in.reset();
        drop();
      });
    } else {
      drop();  // 304 or 416: nothing of it is sent
    }
  }
  file_ = std::move(w);
  return nullptr;
}

void Ctx::setHeader(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers_) {
    if (k == name) {
      v = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

void Ctx::addHeader(const std::string& name, const std::string& value) { headers_.emplace_back(name, value); }

bool Ctx::finishReply(Reply& w) {
  bool file = false;
  if (file_) {
    w = std::move(*file_);
    file_.reset();
    file = true;
  }
  for (auto& [k, v] : headers_) {
    if (k == "Set-Cookie") w.headers.emplace_back(k, v);
    else w.setHeader(k, v);
  }
  headers_.clear();
  return file;
}
