#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow {

// One embedded file of the page: its path ("/index.html") and one complete
// Brotli stream whose decompression is the file's exact bytes.
struct PageAsset {
  std::string_view path;
  std::span<const unsigned char> data;
};

// The inline-script hashes of one HTML document of the page.
struct DocumentScriptHashes {
  std::string_view document;
  std::span<const std::string_view> hashes;
};

// The page as the build embedded it. `assets` is sorted by path.
struct PageAssetTable {
  std::span<const PageAsset> assets;
  // "'sha256-…'" for each script file of the page.
  std::span<const std::string_view> script_hashes;
  std::span<const DocumentScriptHashes> document_hashes;

  [[nodiscard]] const PageAsset* entry(std::string_view key) const;
  // The decompressed bytes; nullopt when no entry has that key or its stream
  // is damaged.
  [[nodiscard]] std::optional<std::string> find(std::string_view key) const;
  // The script hash list followed by the document's own inline-script hashes.
  [[nodiscard]] std::vector<std::string_view> script_hashes_for(std::string_view document) const;
};

enum class PageAssetError {
  not_found,  // not even the fallback page exists
  corrupt,    // an entry's Brotli stream does not decode
};

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string content_type;
  // Set for HTML documents only.
  std::optional<std::string> content_security_policy;
};

// Decompresses one Brotli stream; nullopt when it is damaged or truncated.
[[nodiscard]] std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

// The path part of a request address, with query and fragment removed,
// percent-decoded and one trailing "/" removed: "tarrow://localhost/a/?x"
// gives "/a". Accepts a bare path as well.
[[nodiscard]] std::string request_path(std::string_view address);

// By the bytes' signature first, then by the key's extension; ".svg" is
// always SVG.
[[nodiscard]] std::string content_type_for(std::string_view key, std::string_view bytes);

// The policy with `hashes` added to its script-src sources.
[[nodiscard]] std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string_view> hashes);

// Serves a request of the page: the path, the path with ".html", the path
// with "/index.html", and finally "/index.html", the first that exists.
[[nodiscard]] std::expected<ServedAsset, PageAssetError> serve_page_asset(const PageAssetTable& table,
                                                                          std::string_view policy,
                                                                          std::string_view address);

}  // namespace tarrow
