// The page's request addresses, from the page or from a link it follows,
// looked up in a small table of embedded files built here.
#include <brotli/encode.h>

#include <array>
#include <vector>

#include "core/shell/page_assets.hpp"
#include "fuzz/fuzz_support.hpp"

namespace {

std::vector<unsigned char> compressed(std::string_view text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  tarrow::fuzz::require(
      BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                            reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()) == BROTLI_TRUE,
      "the table compresses");
  out.resize(size);
  return out;
}

// Sorted by path, as the build embeds them; one stream is cut short.
struct Table {
  std::vector<unsigned char> index = compressed("<!doctype html><script>go()</script>");
  std::vector<unsigned char> script = compressed("export const a = 1;");
  std::vector<unsigned char> icon = compressed("<svg xmlns='http://www.w3.org/2000/svg'/>");
  std::vector<unsigned char> cut = [] {
    auto bytes = compressed("body { color: red; } body { color: blue; }");
    bytes.resize(bytes.size() / 2);
    return bytes;
  }();
  std::vector<unsigned char> help = compressed("<!doctype html><p>help</p>");
  std::array<std::string_view, 1> script_hashes{"'sha256-abc'"};
  std::array<std::string_view, 1> index_hashes{"'sha256-def'"};
  std::array<tarrow::DocumentScriptHashes, 1> documents{{{"/index.html", index_hashes}}};
  std::array<tarrow::PageAsset, 5> assets{{{"/assets/app.js", script},
                                           {"/assets/icon.svg", icon},
                                           {"/broken.css", cut},
                                           {"/help/index.html", help},
                                           {"/index.html", index}}};
  tarrow::PageAssetTable table{assets, script_hashes, documents};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Table fixture;
  const std::string_view address = tarrow::fuzz::as_text(data, size);
  [[maybe_unused]] const auto path = tarrow::request_path(address);
  const auto served = tarrow::serve_page_asset(fixture.table, "default-src 'self'; script-src 'self'", address);
  if (served) tarrow::fuzz::require(fixture.table.entry(served->key) != nullptr, "only the table's files are served");
  return 0;
}
