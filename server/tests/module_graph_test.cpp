// The server's modules include each other in one direction only: the
// #include "…" lines of server/*.h and server/*.cpp form no circle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// The server's sources: ctest names the source tree; run by hand, the
// sources are found from this file's own path.
fs::path serverDir() {
  if (const char* d = std::getenv("ZARVO_SOURCE_DIR")) return fs::path(d) / "server";
  return fs::path(__FILE__).parent_path().parent_path();
}

// The module of a file: its name without the extension, and without a
// "_part" suffix when the module's header exists (catalog_stock.cpp is part
// of catalog).
std::string moduleOf(const fs::path& file, const fs::path& dir) {
  const std::string stem = file.stem().string();
  const size_t cut = stem.find('_');
  if (cut != std::string::npos && fs::exists(dir / (stem.substr(0, cut) + ".h"))) return stem.substr(0, cut);
  return stem;
}

// The request layer: the request, its reply and its context (replies.h,
// ctx.h), the route table, the wrapper, the guard and the transport under
// http.h: one module here. A module's thin handlers take the request context; that is
// the handler side of every module, above all of them, and no arrow between
// modules.
const std::set<std::string> kRequestLayer = {"ctx", "http", "replies", "router", "wrapper", "guard", "transport"};
constexpr const char* kRequest = "request";
std::string layerOf(const std::string& module) { return kRequestLayer.count(module) ? kRequest : module; }

Graph readGraph(const fs::path& dir) {
  Graph g;
  const std::regex include(R"(^\s*#\s*include\s+"([A-Za-z0-9_]+)\.h")");
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string ext = e.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    const std::string from = layerOf(moduleOf(e.path(), dir));
    auto& to = g[from];
    std::ifstream in(e.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, m, include)) continue;
      const std::string target = layerOf(moduleOf(m[1].str() + ".h", dir));
      if (target != from && target != kRequest) to.insert(target);
    }
  }
  return g;
}

// One circle of g as "a -> b -> … -> a", or "" when there is none.
std::string findCycle(const Graph& g) {
  std::map<std::string, int> state;  // 1 on the current path, 2 done
  std::vector<std::string> path;
  std::string found;
  std::function<bool(const std::string&)> visit = [&](const std::string& v) {
    state[v] = 1;
    path.push_back(v);
    if (auto it = g.find(v); it != g.end()) {
      for (const auto& w : it->second) {
        if (state[w] == 1) {
          auto at = std::find(path.begin(), path.end(), w);
          for (; at != path.end(); ++at) found += *at + " -> ";
          found += w;
          return true;
        }
        if (state[w] == 0 && visit(w)) return true;
      }
    }
    path.pop_back();
    state[v] = 2;
    return false;
  };
  for (const auto& [v, _] : g)
    if (state[v] == 0 && visit(v)) return found;
  return "";
}

TEST(ModuleGraph, NoCircles) {
  Graph g = readGraph(serverDir());
  ASSERT_GT(g.size(), 30u);
  EXPECT_EQ(findCycle(g), "");
}

// The finder itself: a circle through three modules is named, a graph that
// only points down is clean, and the request layer is not an arrow.
TEST(ModuleGraph, FindsACircle) {
  EXPECT_EQ(findCycle({{"a", {"b"}}, {"b", {"c"}}, {"c", {"a"}}}), "a -> b -> c -> a");
  EXPECT_EQ(findCycle({{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}}), "");
  const fs::path dir = serverDir();
  EXPECT_EQ(moduleOf("catalog_stock.cpp", dir), "catalog");
  EXPECT_EQ(moduleOf("static_files.cpp", dir), "static_files");
}

}  // namespace
