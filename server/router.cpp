/*
 * Keeps routes as split patterns in registration order and finds a request's route by scanning
 * them all. Patterns and request paths go through the same split, so they compare segment by
 * segment. Registration must end before lookups begin: match takes no lock and returns a pointer
 * into the vector, which a later add may reallocate.
 */
#include "router.h"

static std::vector<std::string> splitPath(const std::string& p) {
  std::vector<std::string> out;
  size_t i = 0;
  // The <= keeps an empty last segment: "/a/" gives "", "a", "", so it does not match the pattern
  // "/a".
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

static bool isWild(const std::string& seg) { return seg.size() > 2 && seg.front() == '{' && seg.back() == '}'; }

void Router::add(const std::string& method, const std::string& pattern, Access access, handlerFunc fn,
                 size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), access, std::move(fn), nullptr, nullptr, bodyLimit});
}

void Router::addOwn(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, nullptr, std::move(fn), bodyLimit});
}

void Router::addStream(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  addOwn(method, pattern, std::move(fn), bodyLimit);
  routes_.back().stream = true;
}

void Router::addHeavy(const std::string& method, const std::string& pattern, Access access, handlerFunc fn) {
  add(method, pattern, access, std::move(fn));
  // back() is the row add has just pushed; all heavy routes share this one gate.
  routes_.back().heavy = heavy_.get();
}
bool HeavyGate::enter() {
  std::unique_lock lk(mu_);
  // The condition is tested before waiting and after each wakeup, under the lock. On false nothing
  // was counted, so the caller must not call leave.
  if (!cv_.wait_for(lk, kHeavyWait, [&] { return running_ < kHeavySlots; })) return false;
  ++running_;
  return true;
}

void HeavyGate::leave() {
  {
    std::lock_guard lk(mu_);
    --running_;
  }
  cv_.notify_one();
}

void Router::addStaged(const std::string& method, const std::string& pattern, Access access, stagedFunc fn,
                       size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), access, nullptr, std::move(fn), nullptr, bodyLimit});
}

const Route* Router::match(const std::string& method, const std::string& path,
                          std::map<std::string, std::string>& params) const {
  auto segs = splitPath(path);
  const std::string& m = method == "HEAD" ? std::string("GET") : method;
  const Route* best = nullptr;
  for (const auto& rt : routes_) {
    if (rt.method != m || rt.segs.size() != segs.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      // A wildcard needs a non-empty segment: "/things/" does not match "/things/{id}".
      ok = isWild(rt.segs[i]) ? !segs[i].empty() : rt.segs[i] == segs[i];
    }
    if (!ok) continue;
    if (best) {
      // The earlier literal wins: compare wildcard positions left to right.
      for (size_t i = 0; i < segs.size(); ++i) {
        bool a = isWild(rt.segs[i]), b = isWild(best->segs[i]);
        // "/a/b" beats "/a/{x}" whichever was added first; with wildcards in the same places, the
        // earlier route stays.
        if (a != b) {
          if (!a) best = &rt;
          break;
        }
      }
    } else {
      best = &rt;
    }
  }
  // Without a match, params keeps its old contents.
  if (!best) return nullptr;
  params.clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (isWild(best->segs[i])) params[best->segs[i].substr(1, best->segs[i].size() - 2)] = segs[i];
  }
  return best;
}
