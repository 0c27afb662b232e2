// QR codes of short texts (the server's addresses on the café network), for
// a phone's camera: byte mode, error correction level M, versions 1 to 10
// (up to 213 bytes), the mask with the lowest penalty.
//
//   QrCode q = encodeQr("http://192.168.1.23:7777/");
//   if (q.dark(x, y)) ...                       // 0 <= x, y < q.size
//   std::cout << qrToTerminal(q);                // half-block characters
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct QrCode {
  int size = 0;                 // modules per side: 21 + 4 * (version - 1)
  std::vector<uint8_t> modules;  // row by row, 1 = dark

  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * size + x] != 0; }
};

// Throws std::invalid_argument for a text longer than version 10 holds.
QrCode encodeQr(const std::string& text);

// Lines of text that draw the code with its quiet zone in a terminal with
// light text on a dark background: each character is two rows of modules,
// light modules drawn as block characters.
std::string qrToTerminal(const QrCode& q);
