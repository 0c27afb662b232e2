/*
 * Turns a text into a grid of dark and light modules, and such a grid into lines for a terminal.
 * encodeQr picks the smallest version that fits, dataFor makes the padded data codewords, withEcc
 * adds error correction and interleaves the blocks, and Grid places the bits. The function
 * patterns have to be drawn first, because they mark the modules that codewords and masks must
 * leave alone. Each mask is then tried on the same grid and undone, and the one with the lowest
 * penalty is applied for good.
 */
#include "qr.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace {

constexpr int kMaxVersion = 10;
// Level M: error-correction codewords per block and blocks, by version.
constexpr int kEccPerBlock[kMaxVersion + 1] = {0, 10, 16, 26, 18, 24, 16, 18, 22, 22, 26};
constexpr int kBlocks[kMaxVersion + 1] = {0, 1, 1, 1, 2, 2, 4, 4, 4, 5, 5};
constexpr int kLevelBits = 0;  // level M in the format information

bool bitOf(long v, int i) { return ((v >> i) & 1) != 0; }

// Modules that carry data once the function patterns are drawn.
int rawDataModules(int ver) {
  // Version 1 gives (16 + 128) * 1 + 64 = 208 modules; version 2 gives 384 - 25 = 359.
  int result = (16 * ver + 128) * ver + 64;
  if (ver >= 2) {
    int align = ver / 7 + 2;
    result -= (25 * align - 10) * align - 55;
    if (ver >= 7) result -= 36;
  }
  return result;
}

// The division drops modules that do not fill a codeword: version 2 has 359 / 8 = 44 codewords,
// less 16 * 1 for error correction, so 28 for data.
int dataCodewords(int ver) { return rawDataModules(ver) / 8 - kEccPerBlock[ver] * kBlocks[ver]; }

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x^2 + 1.
uint8_t gfMul(uint8_t x, uint8_t y) {
  int z = 0;
  for (int i = 7; i >= 0; --i) {
    // Doubles z and, if bit 7 was set, reduces it again, so z stays below 256 and z >> 7 is 0 or
    // 1.
    z = (z << 1) ^ ((z >> 7) * 0x11D);
    z ^= ((y >> i) & 1) * x;
  }
  return static_cast<uint8_t>(z);
}

// Multiplies (x + root) for successive powers of 2 in the field; the result lists coefficients
// from the highest power down, without the leading 1. The inner loop runs upward so that d[j + 1]
// still has its old value. Degree 2 goes from {0, 1} to {1, 1} to {3, 2}, meaning x^2 + 3x + 2.
// The degree must be at least 1.
std::vector<uint8_t> rsDivisor(int degree) {
  std::vector<uint8_t> d(static_cast<size_t>(degree), 0);
  d.back() = 1;
  uint8_t root = 1;
  for (int i = 0; i < degree; ++i) {
    for (size_t j = 0; j < d.size(); ++j) {
      d[j] = gfMul(d[j], root);
      if (j + 1 < d.size()) d[j] ^= d[j + 1];
    }
    root = gfMul(root, 0x02);
  }
  return d;
}

// Polynomial division, one byte at a time: the byte leaving the front of r, combined with the next
// data byte, decides which multiple of the divisor is XORed in. The result has the divisor's
// length.
std::vector<uint8_t> rsRemainder(const std::vector<uint8_t>& data, const std::vector<uint8_t>& divisor) {
  std::vector<uint8_t> r(divisor.size(), 0);
  for (uint8_t b : data) {
    uint8_t factor = b ^ r[0];
    r.erase(r.begin());
    r.push_back(0);
    for (size_t i = 0; i < r.size(); ++i) r[i] ^= gfMul(divisor[i], factor);
  }
  return r;
}

// The symbol being built: dark_ holds the colours, and fixed_ marks function modules, which
// drawCodewords and applyMask skip.
class Grid {
 public:
  explicit Grid(int ver) : ver_(ver), size_(ver * 4 + 17), dark_(cells(), 0), fixed_(cells(), 0) {}

  int size() const { return size_; }
  bool dark(int x, int y) const { return dark_[at(x, y)] != 0; }

  void drawFunctionPatterns() {
    // The timing lines run the full width, so they come before the finders, which overwrite their
    // ends.
    for (int i = 0; i < size_; ++i) {
      setFixed(6, i, i % 2 == 0);
      setFixed(i, 6, i % 2 == 0);
    }
    finder(3, 3);
    finder(size_ - 4, 3);
    finder(3, size_ - 4);
    auto pos = alignmentPositions();
    size_t n = pos.size();
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = 0; j < n; ++j) {
        // Not over the three finders.
        if ((i == 0 && j == 0) || (i == 0 && j == n - 1) || (i == n - 1 && j == 0)) continue;
        alignment(pos[i], pos[j]);
      }
    }
    drawFormat(0);  // reserves the area; the real mask's bits come later
    drawVersion();
  }

  // Writes both copies of the 15 format bits: 5 data bits, then a 10-bit remainder from the
  // division by 0x537. For mask 0 data and remainder are 0, so the final XOR is what keeps the
  // bits from being all light. It may be called again for another mask, since it simply overwrites
  // the same modules.
  void drawFormat(int mask) {
    int data = kLevelBits << 3 | mask;
    int rem = data;
    for (int i = 0; i < 10; ++i) rem = (rem << 1) ^ ((rem >> 9) * 0x537);
    int bits = (data << 10 | rem) ^ 0x5412;
    for (int i = 0; i <= 5; ++i) setFixed(8, i, bitOf(bits, i));
    // The jump from row 5 to row 7 leaves the timing module at row 6 alone.
    setFixed(8, 7, bitOf(bits, 6));
    setFixed(8, 8, bitOf(bits, 7));
    setFixed(7, 8, bitOf(bits, 8));
    for (int i = 9; i < 15; ++i) setFixed(14 - i, 8, bitOf(bits, i));
    for (int i = 0; i < 8; ++i) setFixed(size_ - 1 - i, 8, bitOf(bits, i));
    for (int i = 8; i < 15; ++i) setFixed(8, size_ - 15 + i, bitOf(bits, i));
    setFixed(8, size_ - 8, true);
  }

  // The codewords in the zigzag order, right to left in column pairs.
  void drawCodewords(const std::vector<uint8_t>& data) {
    size_t i = 0;
    for (int right = size_ - 1; right >= 1; right -= 2) {
      // Changing right itself also shifts the later pairs, which become 5, 3 and 1, so column 0 is
      // still covered.
      if (right == 6) right = 5;  // the vertical timing pattern
      for (int vert = 0; vert < size_; ++vert) {
        for (int j = 0; j < 2; ++j) {
          int x = right - j;
          // The direction alternates by pair. In version 1, right = 20 goes up (21 & 2 is 0) and
          // right = 18 goes down (19 & 2 is 2).
          bool upward = ((right + 1) & 2) == 0;
          int y = upward ? size_ - 1 - vert : vert;
          // Once the data runs out, the modules left over stay light until the mask is applied.
          if (!fixed_[at(x, y)] && i < data.size() * 8) {
            dark_[at(x, y)] = bitOf(data[i >> 3], 7 - static_cast<int>(i & 7));
            ++i;
          }
        }
      }
    }
  }

  // XORs the mask over the data modules (twice undoes it).
  void applyMask(int mask) {
    for (int y = 0; y < size_; ++y) {
      for (int x = 0; x < size_; ++x) {
        bool flip = false;
        switch (mask) {
          case 0: flip = (x + y) % 2 == 0; break;
          case 1: flip = y % 2 == 0; break;
          case 2: flip = x % 3 == 0; break;
          case 3: flip = (x + y) % 3 == 0; break;
          case 4: flip = (x / 3 + y / 2) % 2 == 0; break;
          case 5: flip = x * y % 2 + x * y % 3 == 0; break;
          case 6: flip = (x * y % 2 + x * y % 3) % 2 == 0; break;
          default: flip = ((x + y) % 2 + x * y % 3) % 2 == 0; break;
        }
        if (flip && !fixed_[at(x, y)]) dark_[at(x, y)] ^= 1;
      }
    }
  }

  // The standard's penalty: runs, 2x2 blocks, finder-like patterns and the
  // balance of dark and light.
  long penalty() const {
    long result = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int a = 0; a < size_; ++a) {
        auto get = [&](int b) { return pass == 0 ? dark(b, a) : dark(a, b); };
        int run = 1;
        // b goes one past the end so that a run touching the edge is scored too. A run of 7 costs
        // 3 + 2 = 5.
        for (int b = 1; b <= size_; ++b) {
          if (b < size_ && get(b) == get(b - 1)) {
            ++run;
            continue;
          }
          if (run >= 5) result += 3 + (run - 5);
          run = 1;
        }
        // dark light dark dark dark light dark, with four light on one side
        // (outside the symbol counts as light).
        for (int b = -4; b < size_; ++b) {
          auto cell = [&](int k) { return k >= 0 && k < size_ && get(k); };
          static const int core[7] = {1, 0, 1, 1, 1, 0, 1};
          bool match = true;
          for (int k = 0; k < 7 && match; ++k) match = cell(b + k) == (core[k] != 0);
          if (!match) continue;
          bool before = true, after = true;
          for (int k = 1; k <= 4; ++k) {
            before = before && !cell(b - k);
            after = after && !cell(b + 6 + k);
          }
          // Charged once per match, even with light on both sides.
          if (before || after) result += 40;
        }
      }
    }
    // Blocks overlap: a 3x3 area of one colour holds four of them and costs 12.
    for (int y = 0; y + 1 < size_; ++y) {
      for (int x = 0; x + 1 < size_; ++x) {
        bool c = dark(x, y);
        if (c == dark(x + 1, y) && c == dark(x, y + 1) && c == dark(x + 1, y + 1)) result += 3;
      }
    }
    long total = static_cast<long>(size_) * size_, darkCount = 0;
    for (uint8_t d : dark_) darkCount += d;
    // Steps of 5% away from an even split, rounded up, less one. With 250 dark of 441, (590 + 440)
    // / 441 - 1 = 1, so 10 points. The side length is odd, so an exact half cannot occur and k is
    // never negative.
    long k = (std::labs(darkCount * 20 - total * 10) + total - 1) / total - 1;
    result += k * 10;
    return result;
  }

  QrCode result() const { return QrCode{size_, dark_}; }

 private:
  size_t cells() const { return static_cast<size_t>(size_) * static_cast<size_t>(size_); }
  size_t at(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(size_) + static_cast<size_t>(x); }

  void setFixed(int x, int y, bool d) {
    dark_[at(x, y)] = d ? 1 : 0;
    fixed_[at(x, y)] = 1;
  }

  // Draws 9x9 modules around the centre: distance 4 is the light separator, and the part of it
  // outside the symbol is clipped.
  void finder(int cx, int cy) {
    for (int dy = -4; dy <= 4; ++dy) {
      for (int dx = -4; dx <= 4; ++dx) {
        int dist = std::max(std::abs(dx), std::abs(dy));
        int x = cx + dx, y = cy + dy;
        if (x >= 0 && x < size_ && y >= 0 && y < size_) setFixed(x, y, dist != 2 && dist != 4);
      }
    }
  }

  void alignment(int cx, int cy) {
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) setFixed(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
    }
  }

  // Centre coordinates in ascending order, used for both axes. They are stepped back from the far
  // edge, and the first is always 6. Version 7: n = 3, step = 35 / 4 * 2 = 16, giving 6, 22, 38.
  std::vector<int> alignmentPositions() const {
    if (ver_ == 1) return {};
    int n = ver_ / 7 + 2;
    int step = (ver_ * 4 + n * 2 + 1) / (n * 2 - 2) * 2;
    std::vector<int> out;
    for (int i = 0, pos = ver_ * 4 + 10; i < n - 1; ++i, pos -= step) out.insert(out.begin(), pos);
    out.insert(out.begin(), 6);
    return out;
  }

  // From version 7 on, writes 6 version bits and a 12-bit remainder twice, as mirrored 3x6 blocks
  // beside two finders. These are the 36 modules rawDataModules subtracts.
  void drawVersion() {
    if (ver_ < 7) return;
    int rem = ver_;
    for (int i = 0; i < 12; ++i) rem = (rem << 1) ^ ((rem >> 11) * 0x1F25);
    long bits = static_cast<long>(ver_) << 12 | rem;
    for (int i = 0; i < 18; ++i) {
      bool b = bitOf(bits, i);
      int a = size_ - 11 + i % 3, c = i / 3;
      setFixed(a, c, b);
      setFixed(c, a, b);
    }
  }

  int ver_;
  int size_;
  std::vector<uint8_t> dark_;
  std::vector<uint8_t> fixed_;
};

// The data codewords of text in byte mode, padded to the version's capacity.
std::vector<uint8_t> dataFor(const std::string& text, int ver) {
  std::vector<bool> bits;
  auto put = [&](unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i) bits.push_back(((v >> i) & 1) != 0);
  };
  put(0x4, 4);
  put(static_cast<unsigned>(text.size()), ver <= 9 ? 8 : 16);
  for (unsigned char ch : text) put(ch, 8);
  size_t capacity = static_cast<size_t>(dataCodewords(ver)) * 8;
  put(0, static_cast<int>(std::min<size_t>(4, capacity - bits.size())));
  put(0, static_cast<int>((8 - bits.size() % 8) % 8));
  // The XOR switches pad between 0xEC and 0x11.
  for (unsigned pad = 0xEC; bits.size() < capacity; pad ^= 0xEC ^ 0x11) put(pad, 8);
  std::vector<uint8_t> out(bits.size() / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i) if (bits[i]) out[i >> 3] |= static_cast<uint8_t>(1u << (7 - (i & 7)));
  return out;
}

// Splits the data into blocks, adds each block's error correction and
// interleaves them.
std::vector<uint8_t> withEcc(const std::vector<uint8_t>& data, int ver) {
  int blocks = kBlocks[ver], eccLen = kEccPerBlock[ver];
  int raw = rawDataModules(ver) / 8;
  // The last blocks take one more data byte when the codewords do not divide evenly. Version 10:
  // 346 codewords in 5 blocks give shortLen 69, so four blocks of 43 data bytes and one of 44.
  int shortBlocks = blocks - raw % blocks;
  int shortLen = raw / blocks;
  auto divisor = rsDivisor(eccLen);
  std::vector<std::vector<uint8_t>> parts;
  size_t k = 0;
  for (int i = 0; i < blocks; ++i) {
    size_t len = static_cast<size_t>(shortLen - eccLen + (i < shortBlocks ? 0 : 1));
    std::vector<uint8_t> block(data.begin() + static_cast<long>(k), data.begin() + static_cast<long>(k + len));
    k += len;
    auto ecc = rsRemainder(block, divisor);
    // The placeholder makes all blocks equally long, so the error correction lines up by index in
    // the interleaving below.
    if (i < shortBlocks) block.push_back(0);
    block.insert(block.end(), ecc.begin(), ecc.end());
    parts.push_back(std::move(block));
  }
  std::vector<uint8_t> out;
  for (size_t i = 0; i < parts[0].size(); ++i) {
    for (size_t j = 0; j < parts.size(); ++j) {
      // The short blocks' placeholder byte is not sent.
      if (i != static_cast<size_t>(shortLen - eccLen) || j >= static_cast<size_t>(shortBlocks)) {
        out.push_back(parts[j][i]);
      }
    }
  }
  return out;
}

}  // namespace

QrCode encodeQr(const std::string& text) {
  int ver = 1;
  // The length field grows from 8 to 16 bits at version 10, so the header size is worked out anew
  // for each version.
  while (ver <= kMaxVersion &&
         4 + (ver <= 9 ? 8 : 16) + 8 * text.size() > static_cast<size_t>(dataCodewords(ver)) * 8) {
    ++ver;
  }
  if (ver > kMaxVersion) throw std::invalid_argument("text too long for a QR code");
  Grid g(ver);
  g.drawFunctionPatterns();
  g.drawCodewords(withEcc(dataFor(text, ver), ver));
  int best = 0;
  long bestPenalty = -1;
  for (int m = 0; m < 8; ++m) {
    // The penalty counts format modules as well, so mask and format bits must both be in place
    // before it is measured.
    g.applyMask(m);
    g.drawFormat(m);
    long p = g.penalty();
    // On a tie the lower mask number stays.
    if (bestPenalty < 0 || p < bestPenalty) {
      best = m;
      bestPenalty = p;
    }
    g.applyMask(m);
  }
  g.applyMask(best);
  g.drawFormat(best);
  return g.result();
}

std::string qrToTerminal(const QrCode& q) {
  constexpr int kQuiet = 2;
  auto light = [&](int x, int y) {
    if (y >= q.size + kQuiet) return false;  // below the code: the terminal's own background
    if (x < 0 || y < 0 || x >= q.size || y >= q.size) return true;
    return !q.dark(x, y);
  };
  std::string out;
  // Two rows per character, but the row count with the quiet zone is odd: version 1 has 25, so the
  // 13th line has only its upper half inside the zone.
  for (int y = -kQuiet; y < q.size + kQuiet; y += 2) {
    for (int x = -kQuiet; x < q.size + kQuiet; ++x) {
      bool top = light(x, y), bottom = light(x, y + 1);
      out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    out += "\n";
  }
  return out;
}
