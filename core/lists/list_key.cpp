#include "core/lists/list_key.hpp"

namespace tarrow {
namespace {

constexpr std::size_t kSignatureSize = 64;

struct EvpMdCtxDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using EvpMdCtx = std::unique_ptr<EVP_MD_CTX, EvpMdCtxDeleter>;

const unsigned char* as_bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

ListsSetupFailure list_key_error() { return {ListsSetupError::bad_list_key, std::string(kServerListKeyErrorText)}; }

std::expected<ListKey, ListsSetupFailure> ListKey::from_text(std::string_view text) {
  const auto bytes = decode_server_list_key(text);
  if (!bytes) return std::unexpected(list_key_error());
  return from_bytes(*bytes);
}

std::expected<ListKey, ListsSetupFailure> ListKey::from_bytes(const ServerListKey& bytes) {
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
  return EVP_DigestVerify(context.get(), as_bytes(signature), signature.size(), as_bytes(message), message.size()) == 1;
}

}  // namespace tarrow
