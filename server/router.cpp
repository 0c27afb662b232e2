#include "router.h"

static std::vector<std::string> splitPath(const std::string& p) {
  std::vector<std::string> out;
  size_t i = 0;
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
  routes_.push_back(Route{method, splitPath(pattern), access, std::move(fn), nullptr, bodyLimit, false, nullptr});
}

void Router::addOwn(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, std::move(fn), bodyLimit, false, nullptr});
}

void Router::addStream(const std::string& method, const std::string& pattern, ownFunc fn, size_t bodyLimit) {
  routes_.push_back(Route{method, splitPath(pattern), Access::Public, nullptr, std::move(fn), bodyLimit, true, nullptr});
}

void Router::addHeavy(const std::string& method, const std::string& pattern, Access access, handlerFunc fn) {
  add(method, pattern, access, std::move(fn));
  routes_.back().heavy = true;
}
bool HeavyGate::enter() {
  std::unique_lock lk(mu_);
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
  routes_.push_back(Route{method, splitPath(pattern), access, nullptr, nullptr, bodyLimit, false, std::move(fn)});
}

const Router::Route* Router::find(const std::string& method, const std::vector<std::string>& segs) const {
  const std::string& m = method == "HEAD" ? std::string("GET") : method;
  const Route* best = nullptr;
  for (const auto& rt : routes_) {
    if (rt.method != m || rt.segs.size() != segs.size()) continue;
    bool ok = true;
    for (size_t i = 0; i < segs.size() && ok; ++i) {
      ok = isWild(rt.segs[i]) ? !segs[i].empty() : rt.segs[i] == segs[i];
    }
    if (!ok) continue;
    if (best) {
      // The earlier literal wins: compare wildcard positions left to right.
      for (size_t i = 0; i < segs.size(); ++i) {
        bool a = isWild(rt.segs[i]), b = isWild(best->segs[i]);
        if (a != b) {
          if (!a) best = &rt;
          break;
        }
      }
    } else {
      best = &rt;
    }
  }
  return best;
}

std::optional<Router::Match> Router::match(const std::string& method, const std::string& path,
                                           std::map<std::string, std::string>& params) const {
  auto segs = splitPath(path);
  const Route* best = find(method, segs);
  if (!best) return std::nullopt;
  params.clear();
  for (size_t i = 0; i < segs.size(); ++i) {
    if (isWild(best->segs[i])) params[best->segs[i].substr(1, best->segs[i].size() - 2)] = segs[i];
  }
  Match out;
  out.access = best->access;
  if (best->heavy) out.heavy = heavy_.get();
  if (best->own) out.own = &best->own;
  else if (best->staged) out.staged = &best->staged;
  else out.fn = &best->fn;
  return out;
}

size_t Router::bodyLimit(const std::string& method, const std::string& path) const {
  const Route* rt = find(method, splitPath(path));
  return rt ? rt->bodyLimit : kDefaultBodyLimit;
}

bool Router::streams(const std::string& method, const std::string& path) const {
  const Route* rt = find(method, splitPath(path));
  return rt && rt->stream;
}
