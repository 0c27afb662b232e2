// The QR encoder, read back by a real decoder (zbarimg, Debian's zbar-tools)
// from images written here, and its terminal drawing read back module by
// module.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "fixture.h"
#include "qr.h"

namespace {

// The code as a grey-map image: 4 pixels a module, a 4-module quiet zone.
void writePgm(const QrCode& q, const std::string& path) {
  constexpr int kScale = 4, kQuiet = 4;
  int side = (q.size + 2 * kQuiet) * kScale;
  std::ofstream f(path, std::ios::binary);
  f << "P5\n" << side << " " << side << "\n255\n";
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      int x = px / kScale - kQuiet, y = py / kScale - kQuiet;
      bool dark = x >= 0 && y >= 0 && x < q.size && y < q.size && q.dark(x, y);
      f.put(static_cast<char>(dark ? 0 : 255));
    }
  }
}

// What zbarimg reads from the image, or "" when it reads nothing.
std::string decode(const std::string& path) {
  std::string cmd = "zbarimg --raw -q -Sdisable -Sqrcode.enable '" + path + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(Qr, ADecoderReadsWhatWasEncoded) {
  ASSERT_EQ(std::system("command -v zbarimg >/dev/null 2>&1"), 0) << "zbarimg (zbar-tools) is needed: scripts/setup.sh";
  TempDir t;
  std::string longText;
  for (int i = 0; i < 23; ++i) longText += "0123456789";
  struct Case {
    std::string text;
    int size;  // modules per side: the version chosen
  } cases[] = {
      {"http://127.0.0.1:7777/", 25},                       // version 2
      {"http://192.168.1.23:7777/", 25},                    // version 2, the usual one
      {"http://192.168.100.200:7777/", 29},                 // version 3
      {"a", 21},                                             // version 1
      {longText.substr(0, 60), 33},                          // version 4: two blocks
      {longText.substr(0, 100), 41},                         // version 6: four blocks
      {longText.substr(0, 115), 45},                         // version 7: version bits
      {longText.substr(0, 150), 49},                         // version 8: short and long blocks
      {longText.substr(0, 213), 57},                         // version 10, full
      {"http://[fe80::1]:7777/?x=\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", 29},  // bytes past ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    QrCode q = encodeQr(c.text);
    EXPECT_EQ(q.size, c.size);
    std::string path = (t.path / "code.pgm").string();
    writePgm(q, path);
    EXPECT_EQ(decode(path), c.text);
  }
  EXPECT_THROW(encodeQr(longText.substr(0, 214)), std::invalid_argument);
}

// Each character of the terminal drawing is two modules, top and bottom:
// full block both light, upper half top only, lower half bottom only.
TEST(Qr, TerminalDrawingHoldsEveryModule) {
  QrCode q = encodeQr("http://192.168.1.23:7777/");
  std::istringstream in(qrToTerminal(q));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  const int quiet = 2, rows = q.size + 2 * quiet;
  ASSERT_EQ(static_cast<int>(lines.size()), (rows + 1) / 2);
  const std::string full = "\u2588", upper = "\u2580", lower = "\u2584";
  for (int row = 0; row < static_cast<int>(lines.size()); ++row) {
    size_t pos = 0;
    for (int x = -quiet; x < q.size + quiet; ++x) {
      bool top, bottom;
      const std::string& l = lines[row];
      if (l.compare(pos, full.size(), full) == 0) top = bottom = true, pos += full.size();
      else if (l.compare(pos, upper.size(), upper) == 0) top = true, bottom = false, pos += upper.size();
      else if (l.compare(pos, lower.size(), lower) == 0) top = false, bottom = true, pos += lower.size();
      else {
        ASSERT_EQ(l[pos], ' ');
        top = bottom = false;
        ++pos;
      }
      for (auto [y, light] : {std::pair{2 * row - quiet, top}, std::pair{2 * row - quiet + 1, bottom}}) {
        bool inCode = x >= 0 && y >= 0 && x < q.size && y < q.size;
        bool want = y < q.size + quiet && (!inCode || !q.dark(x, y));
        ASSERT_EQ(light, want) << "x " << x << " y " << y;
      }
    }
    EXPECT_EQ(pos, lines[row].size());
  }
}

}  // namespace
