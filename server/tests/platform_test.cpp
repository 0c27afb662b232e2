// The platform module's cryptography: the digest PIN hashes are made of must
// be SHA-256 exactly (stored hashes outlive a change of system or library),
// and the random source must give fresh bytes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fixture.h"
#include "platform.h"
#include "text.h"

namespace {

std::string hexOf(const std::string& bytes) {
  return toHex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(Platform, Sha256KnownDigests) {
  struct Case {
    std::string in, hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 20));
    EXPECT_EQ(hexOf(sha256(c.in)), c.hex);
  }
}

TEST(Platform, SecureRandomGivesFreshBytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string b(16, '\0');
    secureRandom(reinterpret_cast<unsigned char*>(b.data()), b.size());
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 50u);
  secureRandom(nullptr, 0);  // nothing asked, nothing done
}

}  // namespace

TEST(Platform, AProcessLockIsHeldAgainstEveryOtherHolder) {
  TempDir d;
  const std::string path = (d.path / "zarvo.lock").string();
  EXPECT_TRUE(lockForProcess(path));
  // A second open of the file is another holder, as another process would be.
  EXPECT_FALSE(lockForProcess(path));
  EXPECT_FALSE(lockForProcess(path));
  EXPECT_TRUE(lockForProcess((d.path / "other.lock").string()));
}
