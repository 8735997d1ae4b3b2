#include "lists/list_key.hpp"

#include <algorithm>
#include <cstring>

#include "lists/list_text.hpp"

namespace tarrow {
namespace {

// The DER header of an Ed25519 SubjectPublicKeyInfo; the 32 key bytes follow.
constexpr std::array<std::uint8_t, 12> kEd25519SpkiPrefix = {0x30, 0x2a, 0x30, 0x05, 0x06, 0x03,
                                                             0x2b, 0x65, 0x70, 0x03, 0x21, 0x00};
constexpr std::size_t kSpkiSize = kEd25519SpkiPrefix.size() + 32;
constexpr std::size_t kSignatureSize = 64;

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

const unsigned char* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

ListsSetupFailure list_key_error() { return {ListsSetupError::bad_list_key, "the server list key isn't one"}; }

std::expected<ListKey, ListsSetupFailure> ListKey::from_text(std::string_view text) {
  const auto der = decode_standard_base64(trim_unicode_white_space(text));
  if (!der || der->size() != kSpkiSize ||
      !std::equal(kEd25519SpkiPrefix.begin(), kEd25519SpkiPrefix.end(), as_bytes(*der))) {
    return std::unexpected(list_key_error());
  }
  std::array<std::uint8_t, 32> bytes{};
  std::memcpy(bytes.data(), der->data() + kEd25519SpkiPrefix.size(), bytes.size());
  EvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes.data(), bytes.size()));
  if (!key) return std::unexpected(list_key_error());
  return ListKey(bytes, std::move(key));
}

bool ListKey::verify(std::string_view message, std::string_view signature) const {
  if (signature.size() != kSignatureSize) return false;
  EvpMdCtx context(EVP_MD_CTX_new());
  if (!context) return false;
  // Ed25519 hashes the message itself: no digest is named.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), as_bytes(signature), signature.size(), as_bytes(message), message.size()) ==
         1;
}

}  // namespace tarrow
