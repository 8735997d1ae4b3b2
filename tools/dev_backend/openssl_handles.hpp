/*
 * Pairs each OpenSSL handle type with its own free function, so a unique_ptr releases the handle
 * on every way out of a scope, including when a signer throws halfway through.
 */
#pragma once

#include <openssl/evp.h>

#include <memory>

// Owners for the OpenSSL handles the backend's signers use.
namespace tarrow::dev {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct KeyContextDeleter {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using KeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, KeyContextDeleter>;
using MdContextPtr = std::unique_ptr<EVP_MD_CTX, MdContextDeleter>;

}  // namespace tarrow::dev
