#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "platform/zcry.h"
#include "tools/issuing/private_key.h"

namespace {

using velk2::issuing::KeyFileProblem;
using velk2::issuing::KeyType;
using velk2::issuing::PrivateKey;
using velk2::issuing::ReadPassphraseFile;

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
  EXPECT_EQ(dsa.bits(), 2048);  // the default size of p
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

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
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
  // Two keys in one file: which one would sign is nobody's guess.
  PrivateKey other;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &other), 0u);
  ASSERT_EQ(other.SavePem(dir / "other.pem", false), 0u);
  WriteText(dir / "two.pem", ReadText(dir / "k.pem") + ReadText(dir / "other.pem"));
  EXPECT_EQ(PrivateKey::LoadPem(dir / "two.pem", &loaded), VELK2_ERR_PARSE_FILE);
  EXPECT_NE(KeyFileProblem(dir / "two.pem", VELK2_ERR_PARSE_FILE).find("more than one"),
            std::string::npos);
  // A certificate beside the key is no second key.
  WriteText(
      dir / "with-cert.pem",
      ReadText(dir / "k.pem") + "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  EXPECT_EQ(PrivateKey::LoadPem(dir / "with-cert.pem", &loaded), VELK2_SUCCESS);
  EXPECT_EQ(key.SavePem(dir / "no/such/dir/k.pem", false), VELK2_ERR_WRITE_FILE);
}

// The number of significant bits of an unsigned big-endian parameter.
size_t BitLength(const std::vector<uint8_t>& bytes) {
  size_t i = 0;
  while (i < bytes.size() && bytes[i] == 0) ++i;
  if (i == bytes.size()) return 0;
  size_t bits = (bytes.size() - i) * 8;
  for (uint8_t top = bytes[i]; (top & 0x80) == 0; top <<= 1) --bits;
  return bits;
}

TEST(PrivateKey, DsaSizesKeepTheQTheLibraryVerifies) {
  PrivateKey dsa;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kDsa, 1024, &dsa), 0u);
  EXPECT_EQ(dsa.bits(), 1024);
  EXPECT_EQ(BitLength(dsa.Parameter("q")), 160u);
  EXPECT_EQ(BitLength(dsa.Parameter("p")), 1024u);
  ASSERT_EQ(PrivateKey::Generate(KeyType::kDsa, 2048, &dsa), 0u);
  EXPECT_EQ(BitLength(dsa.Parameter("q")), 160u);
  EXPECT_EQ(BitLength(dsa.Parameter("p")), 2048u);
  for (int bits : {-1, 512, 1023, 1536, 3072}) {
    SCOPED_TRACE(bits);
    EXPECT_EQ(PrivateKey::Generate(KeyType::kDsa, bits, &dsa), VELK2_ERR_INVALID_PARAM);
  }
  EXPECT_EQ(dsa.bits(), 2048);  // a refused size leaves the key as it was
}

TEST(PrivateKey, EncryptedPemOpensOnlyWithItsPassphrase) {
  TempDir dir;
  PrivateKey key;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kRsa, 2048, &key), 0u);
  const std::string passphrase = "correct horse";
  ASSERT_EQ(key.SavePem(dir / "k.pem", false, &passphrase), 0u);
  const std::string pem = ReadText(dir / "k.pem");
  EXPECT_EQ(pem.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << pem;
  struct stat st;
  ASSERT_EQ(::stat((dir / "k.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  PrivateKey loaded;
  EXPECT_EQ(PrivateKey::LoadPem(dir / "k.pem", &loaded), VELK2_ERR_PARAM_NULL);
  const std::string wrong = "correct horsf";
  EXPECT_EQ(PrivateKey::LoadPem(dir / "k.pem", &loaded, &wrong), VELK2_ERR_INVALID_PASSPHRASE);
  EXPECT_FALSE(loaded.valid());
  ASSERT_EQ(PrivateKey::LoadPem(dir / "k.pem", &loaded, &passphrase), 0u);
  EXPECT_EQ(loaded.Parameter("n"), key.Parameter("n"));

  // Every byte of the passphrase counts, a NUL and those past OpenSSL's
  // 1024-byte prompt buffer included.
  PrivateKey dsa;
  ASSERT_EQ(PrivateKey::Generate(KeyType::kDsa, 1024, &dsa), 0u);
  std::string odd("a\0b", 3);
  odd += std::string(3000, 'x');
  ASSERT_EQ(dsa.SavePem(dir / "d.pem", false, &odd), 0u);
  std::string cut = odd.substr(0, 1024);
  EXPECT_EQ(PrivateKey::LoadPem(dir / "d.pem", &loaded, &cut), VELK2_ERR_INVALID_PASSPHRASE);
  std::string before_nul = "a";
  EXPECT_EQ(PrivateKey::LoadPem(dir / "d.pem", &loaded, &before_nul), VELK2_ERR_INVALID_PASSPHRASE);
  ASSERT_EQ(PrivateKey::LoadPem(dir / "d.pem", &loaded, &odd), 0u);
  EXPECT_EQ(loaded.type(), KeyType::kDsa);
  EXPECT_EQ(loaded.Parameter("y"), dsa.Parameter("y"));

  // A passphrase given for a plain key goes unused; an empty one protects nothing.
  ASSERT_EQ(key.SavePem(dir / "plain.pem", false), 0u);
  EXPECT_EQ(PrivateKey::LoadPem(dir / "plain.pem", &loaded, &passphrase), 0u);
  const std::string empty;
  EXPECT_EQ(key.SavePem(dir / "e.pem", false, &empty), VELK2_ERR_INVALID_PARAM);
  EXPECT_FALSE(std::filesystem::exists(dir / "e.pem"));

  // A damaged encrypted key is no key: the passphrase is not blamed.
  WriteText(dir / "truncated.pem", pem.substr(0, pem.size() / 2));
  EXPECT_EQ(PrivateKey::LoadPem(dir / "truncated.pem", &loaded, &passphrase),
            VELK2_ERR_PRIVATE_KEY_TYPE);
}

// The older encrypted form, "Proc-Type: 4,ENCRYPTED", as other tools still write it.
TEST(PrivateKey, OlderEncryptedPemOpensWithItsPassphrase) {
  TempDir dir;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> rsa(EVP_RSA_gen(2048), EVP_PKEY_free);
  ASSERT_TRUE(rsa);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  std::string passphrase = "old style";
  ASSERT_EQ(
      PEM_write_bio_PrivateKey_traditional(bio.get(), rsa.get(), EVP_aes_128_cbc(),
                                           reinterpret_cast<unsigned char*>(passphrase.data()),
                                           static_cast<int>(passphrase.size()), nullptr, nullptr),
      1);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  const std::string pem(data, static_cast<size_t>(size));
  ASSERT_NE(pem.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  WriteText(dir / "old.pem", pem);

  PrivateKey loaded;
  EXPECT_EQ(PrivateKey::LoadPem(dir / "old.pem", &loaded), VELK2_ERR_PARAM_NULL);
  const std::string wrong = "old stylE";
  EXPECT_EQ(PrivateKey::LoadPem(dir / "old.pem", &loaded, &wrong), VELK2_ERR_INVALID_PASSPHRASE);
  ASSERT_EQ(PrivateKey::LoadPem(dir / "old.pem", &loaded, &passphrase), 0u);
  EXPECT_EQ(loaded.type(), KeyType::kRsa);
  EXPECT_EQ(loaded.bits(), 2048);
}

TEST(PrivateKey, PassphraseFilesGiveTheirFirstLine) {
  TempDir dir;
  const struct {
    const char* name;
    std::string contents;
    std::string passphrase;
  } good[] = {
      {"newline", "secret\nsecond line\n", "secret"},
      {"crlf", "secret\r\n", "secret"},
      {"no-newline", "secret", "secret"},
      {"largest", std::string(4095, 's') + "\n", std::string(4095, 's')},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    WriteText(dir / c.name, c.contents);
    std::string passphrase = "left over", problem;
    ASSERT_EQ(ReadPassphraseFile(dir / c.name, &passphrase, &problem), 0u) << problem;
    EXPECT_EQ(passphrase, c.passphrase);
  }

  WriteText(dir / "empty", "");
  WriteText(dir / "blank-first", "\nsecret\n");
  WriteText(dir / "too-large", std::string(4097, 's'));
  std::filesystem::create_directory(dir / "dir");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // must not wait for a writer
  const struct {
    const char* name;
    VELK2_RESULT code;
    const char* words;
  } bad[] = {
      {"empty", VELK2_ERR_INVALID_PARAM, "its first line is empty"},
      {"blank-first", VELK2_ERR_INVALID_PARAM, "its first line is empty"},
      {"too-large", VELK2_ERR_INVALID_PARAM, "larger than 4 KiB"},
      {"dir", VELK2_ERR_INVALID_PARAM, "not a regular file"},
      {"fifo", VELK2_ERR_INVALID_PARAM, "not a regular file"},
      {"missing", VELK2_ERR_FILE_OPEN, "No such file or directory"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::string passphrase = "kept", problem;
    EXPECT_EQ(ReadPassphraseFile(dir / c.name, &passphrase, &problem), c.code);
    EXPECT_NE(problem.find(c.words), std::string::npos) << problem;
    EXPECT_NE(problem.find(dir / c.name), std::string::npos) << problem;
    EXPECT_EQ(passphrase, "kept");
  }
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
