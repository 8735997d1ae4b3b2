#include "core/shell/page_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/shell/text.hpp"

namespace tarrow {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kIndexKey = "/index.html";

struct BrotliDecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

std::string as_key(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "/" + std::string(path);
}

struct Signature {
  std::string_view magic;
  std::size_t offset;
  std::string_view type;
};

constexpr std::array kSignatures{
    Signature{"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    Signature{"wOF2"sv, 0, "font/woff2"},
    Signature{"wOFF"sv, 0, "font/woff"},
    Signature{"\xff\xd8\xff"sv, 0, "image/jpeg"},
    Signature{"GIF87a"sv, 0, "image/gif"},
    Signature{"GIF89a"sv, 0, "image/gif"},
    Signature{"WEBP"sv, 8, "image/webp"},
    Signature{"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    Signature{"\x00\x61\x73\x6d"sv, 0, "application/wasm"},
    Signature{"OTTO"sv, 0, "font/otf"},
    Signature{"\x00\x01\x00\x00\x00"sv, 0, "font/ttf"},
};

struct Extension {
  std::string_view ending;
  std::string_view type;
};

constexpr std::array kExtensions{
    Extension{".html", "text/html"},
    Extension{".js", "text/javascript"},
    Extension{".mjs", "text/javascript"},
    Extension{".css", "text/css"},
    Extension{".json", "application/json"},
    Extension{".svg", "image/svg+xml"},
    Extension{".png", "image/png"},
    Extension{".woff2", "font/woff2"},
    Extension{".woff", "font/woff"},
    Extension{".txt", "text/plain"},
    Extension{".ico", "image/vnd.microsoft.icon"},
    Extension{".wasm", "application/wasm"},
    Extension{".webp", "image/webp"},
    Extension{".jpg", "image/jpeg"},
};

}  // namespace

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, BrotliDecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  std::array<uint8_t, 16384> buffer{};
  std::size_t available_in = stream.size();
  const uint8_t* next_in = stream.data();
  for (;;) {
    std::size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    return std::nullopt;  // an error, or a stream that ends too early
  }
}

const PageAsset* PageAssetTable::entry(std::string_view key) const {
  const auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const PageAsset& asset, std::string_view k) { return asset.path < k; });
  if (it == assets.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> PageAssetTable::find(std::string_view key) const {
  const PageAsset* asset = entry(key);
  if (asset == nullptr) return std::nullopt;
  return brotli_decompress(asset->data);
}

std::vector<std::string_view> PageAssetTable::script_hashes_for(std::string_view document) const {
  std::vector<std::string_view> hashes(script_hashes.begin(), script_hashes.end());
  for (const DocumentScriptHashes& entry : document_hashes) {
    if (entry.document == document) hashes.insert(hashes.end(), entry.hashes.begin(), entry.hashes.end());
  }
  return hashes;
}

std::string request_path(std::string_view address) {
  if (const auto scheme_end = address.find("://"); scheme_end != std::string_view::npos) {
    address.remove_prefix(scheme_end + 3);
    const auto path_start = address.find_first_of("/?#");
    address = path_start == std::string_view::npos ? std::string_view() : address.substr(path_start);
  }
  address = address.substr(0, address.find_first_of("?#"));
  std::string path = percent_decode(address);
  if (path.ends_with('/')) path.pop_back();
  return path;
}

std::string content_type_for(std::string_view key, std::string_view bytes) {
  if (key.ends_with(".svg")) return "image/svg+xml";
  for (const Signature& signature : kSignatures) {
    if (bytes.size() >= signature.offset + signature.magic.size() &&
        bytes.substr(signature.offset, signature.magic.size()) == signature.magic) {
      return std::string(signature.type);
    }
  }
  for (const Extension& extension : kExtensions) {
    if (key.ends_with(extension.ending)) return std::string(extension.type);
  }
  return "application/octet-stream";
}

std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes) {
  std::string out;
  std::string_view rest = policy;
  bool found = false;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view directive = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!out.empty()) out += ";";
    out += directive;
    const auto name_start = directive.find_first_not_of(' ');
    const std::string_view name =
        name_start == std::string_view::npos ? std::string_view() : directive.substr(name_start);
    if (name.starts_with("script-src ") || name == "script-src") {
      found = true;
      for (std::string_view hash : hashes) out.append(" ").append(hash);
    }
  }
  if (!found && !hashes.empty()) {
    out += "; script-src";
    for (std::string_view hash : hashes) out.append(" ").append(hash);
  }
  return out;
}

std::expected<ServedAsset, PageAssetError> serve_page_asset(const PageAssetTable& table, std::string_view policy,
                                                            std::string_view address) {
  std::string path = request_path(address);
  if (path.empty()) path = "index.html";
  const std::array candidates{as_key(path), as_key(path + ".html"), as_key(path + "/index.html"),
                              std::string(kIndexKey)};
  for (const std::string& key : candidates) {
    if (table.entry(key) == nullptr) continue;
    auto bytes = table.find(key);
    if (!bytes) return std::unexpected(PageAssetError::corrupt);
    ServedAsset served;
    served.content_type = content_type_for(key, *bytes);
    if (key.ends_with(".html")) {
      served.content_security_policy = policy_with_script_hashes(policy, table.script_hashes_for(key));
    }
    served.key = key;
    served.bytes = std::move(*bytes);
    return served;
  }
  return std::unexpected(PageAssetError::not_found);
}

}  // namespace tarrow
