#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/zcry.h"
#include "tools/issuing/private_key.h"

namespace {

using velk2::issuing::KeyType;
using velk2::issuing::PrivateKey;

std::vector<uint8_t> Digest(uint32_t hash_id, const std::string& message) {
  zcry_HashInfoRecord info = {};
  info.words[0] = sizeof(info);
  EXPECT_EQ(zcry_HashInfo(hash_id, &info), 0u);
  std::vector<uint8_t> digest(info.words[6]);
  ZCRY_HASH h = nullptr;
  EXPECT_EQ(zcry_HashAlloc(&h, hash_id, 0), 0u);
  EXPECT_EQ(zcry_HashUpdate(h, message.data(), message.size(), 0), 0u);
  EXPECT_EQ(zcry_HashFinal(h, digest.data(), 0), 0u);
  zcry_HashFree(h, 0);
  return digest;
}

// Defines the public half of |key| in the crypto module, as the library does for a read key.
ZCRY_PUBLIC_KEY PublicHandle(const PrivateKey& key) {
  ZCRY_PUBLIC_KEY handle = nullptr;
  auto set = [&](zcry_BigInt* b, const char* name) {
    std::vector<uint8_t> v = key.Parameter(name);
    EXPECT_FALSE(v.empty()) << name;
    EXPECT_EQ(zcry_BigIntFromBuffer(b, static_cast<uint32_t>(v.size()), v.data(), 0, 0, 0), 0u);
  };
  if (key.type() == KeyType::kRsa) {
    zcry_RSAKeyStruct rec = {};
    EXPECT_EQ(zcry_RSAKeyStructInit(ZCRY_RECORD_RSA_KEY, &rec), 0u);
    set(&rec.e, "e");
    set(&rec.n, "n");
    EXPECT_EQ(zcry_PublicKeyDefine(&handle, ZCRY_KEY_RSA, ZCRY_RECORD_RSA_KEY, &rec, 0, 0), 0u);
    zcry_RSAKeyStructZeroize(&rec);
  } else {
    zcry_DSSKeyStruct rec = {};
    rec.size_a = 48;
    rec.size_b = 60;
    EXPECT_EQ(zcry_DSSKeyStructInit(ZCRY_RECORD_DSS_KEY, &rec, 48, 60), 0u);
    set(&rec.p, "p");
    set(&rec.g, "g");
    set(&rec.q, "q");
    set(&rec.y, "y");
    EXPECT_EQ(zcry_PublicKeyDefine(&handle, ZCRY_KEY_DSA, ZCRY_RECORD_DSS_KEY, &rec, 0, 0), 0u);
    zcry_DSSKeyStructZeroize(&rec);
  }
  return handle;
}

uint32_t Verify(ZCRY_PUBLIC_KEY handle, const std::string& algorithm, uint32_t hash_id,
                const std::vector<uint8_t>& digest, const std::vector<uint8_t>& signature) {
  uint32_t valid = 0;
  uint32_t status;
  if (algorithm == "dsa-sha1") {
    zcry_DSAParams params = {{sizeof(zcry_DSAParams), ZCRY_DSA_PARAMS_TAG, 0, 0, 0}};
    status = zcry_PublicKeyVerifySignature(handle, ZCRY_SCHEME_DSA_SHA1, &params, digest.data(), 20,
                                           signature.data(), 40, &valid, 0);
  } else {
    zcry_RSAParams params = {
        {sizeof(zcry_RSAParams), ZCRY_RSA_PARAMS_TAG, 0, hash_id, 0, hash_id, 0, 0, 4, 0}};
    uint32_t scheme = algorithm == "rsa-pss" ? ZCRY_SCHEME_RSA_PSS : ZCRY_SCHEME_RSA_PKCS1_V15;
    status = zcry_PublicKeyVerifySignature(handle, scheme, &params, digest.data(),
                                           static_cast<uint32_t>(digest.size()), signature.data(),
                                           static_cast<uint32_t>(signature.size()), &valid, 0);
  }
  EXPECT_EQ(status, 0u);
  return valid;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/velk2-keys-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(PrivateKey, SignaturesVerifyInTheCryptoModule) {
  PrivateKey rsa, dsa;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &rsa), 0u);
  ASSERT_EQ(PrivateKey::Generate(KeyType::kDsa, 0, &dsa), 0u);
  EXPECT_EQ(rsa.bits(), 2048);
  EXPECT_EQ(dsa.bits(), 1024);
  ZCRY_PUBLIC_KEY rsa_handle = PublicHandle(rsa);
  ZCRY_PUBLIC_KEY dsa_handle = PublicHandle(dsa);
  ASSERT_NE(rsa_handle, nullptr);
  ASSERT_NE(dsa_handle, nullptr);

  const struct {
    const PrivateKey* key;
    ZCRY_PUBLIC_KEY handle;
    const char* algorithm;
    uint32_t hash_id;
  } cases[] = {
      {&rsa, rsa_handle, "rsa-pss", 0},  {&rsa, rsa_handle, "rsa-pss", 2},
      {&rsa, rsa_handle, "rsa-1.5", 0},  {&rsa, rsa_handle, "rsa-1.5", 2},
      {&dsa, dsa_handle, "dsa-sha1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.algorithm) + " hash " + std::to_string(c.hash_id));
    std::vector<uint8_t> digest = Digest(c.hash_id, "(4:cert...)");
    std::vector<uint8_t> signature;
    ASSERT_EQ(c.key->SignDigest(c.algorithm, c.hash_id, digest.data(), digest.size(), &signature),
              0u);
    EXPECT_EQ(signature.size(), c.key->type() == KeyType::kDsa ? 40u : 256u);
    EXPECT_EQ(Verify(c.handle, c.algorithm, c.hash_id, digest, signature), 1u);
    signature[signature.size() / 2] ^= 0x01;
    EXPECT_EQ(Verify(c.handle, c.algorithm, c.hash_id, digest, signature), 0u);
  }
  zcry_PublicKeyFree(rsa_handle, 0);
  zcry_PublicKeyFree(dsa_handle, 0);
}

TEST(PrivateKey, RefusesAlgorithmsThatDoNotFit) {
  PrivateKey rsa;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &rsa), 0u);
  std::vector<uint8_t> sha1(20, 1), sha256(32, 2), signature;
  EXPECT_EQ(rsa.SignDigest("dsa-sha1", 0, sha1.data(), 20, &signature), VELK2_ERR_SIGNATURE_ID);
  EXPECT_EQ(rsa.SignDigest("rsa-pss-sha256", 2, sha256.data(), 32, &signature),
            VELK2_ERR_SIGNATURE_ID);
  EXPECT_EQ(rsa.SignDigest("rsa-pss", 3, sha1.data(), 20, &signature), VELK2_ERR_SIGNATURE_ID);
  EXPECT_EQ(rsa.SignDigest("rsa-pss", 2, sha1.data(), 20, &signature), VELK2_ERR_SIGNATURE_ID);
  EXPECT_EQ(PrivateKey::Generate(KeyType::kRsa, 1024, &rsa), VELK2_ERR_INVALID_PARAM);
  PrivateKey empty;
  EXPECT_EQ(empty.SignDigest("rsa-pss", 2, sha256.data(), 32, &signature), VELK2_ERR_INVALID_PARAM);
}

TEST(PrivateKey, PemFilesArePrivateAndNeverOverwritten) {
  TempDir dir;
  PrivateKey key;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &key), 0u);
  ASSERT_EQ(key.SavePem(dir / "k.pem", false), 0u);
  struct stat st;
  ASSERT_EQ(::stat((dir / "k.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(key.SavePem(dir / "k.pem", false), VELK2_ERR_PARAM_NOT_NULL);
  EXPECT_EQ(key.SavePem(dir / "k.pem", true), 0u);

  PrivateKey loaded;
  ASSERT_EQ(PrivateKey::LoadPem(dir / "k.pem", &loaded), 0u);
  EXPECT_EQ(loaded.type(), KeyType::kRsa);
  EXPECT_EQ(loaded.Parameter("n"), key.Parameter("n"));
  EXPECT_TRUE(loaded.Parameter("p").empty());  // not an RSA parameter

  EXPECT_EQ(PrivateKey::LoadPem(dir / "missing.pem", &loaded), VELK2_ERR_FILE_OPEN);
  // A FIFO in place of the key fails at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.pem").c_str(), 0600), 0);
  EXPECT_EQ(PrivateKey::LoadPem(dir / "fifo.pem", &loaded), VELK2_ERR_FILE_OPEN);
  std::filesystem::create_directory(dir / "dir.pem");
  EXPECT_EQ(PrivateKey::LoadPem(dir / "dir.pem", &loaded), VELK2_ERR_FILE_OPEN);
  std::ofstream(dir / "junk.pem")
      << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  EXPECT_EQ(PrivateKey::LoadPem(dir / "junk.pem", &loaded), VELK2_ERR_PRIVATE_KEY_TYPE);
  EXPECT_EQ(key.SavePem(dir / "no/such/dir/k.pem", false), VELK2_ERR_WRITE_FILE);
}

TEST(PrivateKey, ParametersAreUnsignedBigEndian) {
  PrivateKey key;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &key), 0u);
  std::vector<uint8_t> n = key.Parameter("n");
  ASSERT_EQ(n.size(), 257u);  // a 2048-bit modulus has its top bit set: one zero byte leads
  EXPECT_EQ(n[0], 0);
  EXPECT_GE(n[1], 0x80);
  EXPECT_EQ(key.Parameter("e"), (std::vector<uint8_t>{0x01, 0x00, 0x01}));
}

}  // namespace
