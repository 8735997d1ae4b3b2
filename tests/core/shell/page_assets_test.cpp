#include "core/shell/page_assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tarrow {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

constexpr std::string_view kPolicy = "default-src 'none'; script-src 'self'; img-src 'self'";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

// A page like the real one: a document, a script, a style sheet, a font
// and two images, one of them an SVG whose bytes look like nothing.
class PageAssetsTest : public ::testing::Test {
 protected:
  PageAssetsTest()
      : html_(compress("<!doctype html><html></html>")),
        script_(compress("console.log(1)")),
        style_(compress("body{}")),
        font_(compress(std::string("wOF2\0\1\0\0", 8))),
        png_(compress(kPng)),
        svg_(compress("<svg xmlns='http://www.w3.org/2000/svg'/>")),
        assets_{PageAsset{"/assets/a.css", style_},   PageAsset{"/assets/font.woff2", font_},
                PageAsset{"/assets/grain.png", png_}, PageAsset{"/assets/index.js", script_},
                PageAsset{"/assets/logo.svg", svg_},  PageAsset{"/index.html", html_}},
        documents_{DocumentScriptHashes{"/index.html", {}}},
        table_{assets_, hashes_, documents_} {}

  std::vector<unsigned char> html_, script_, style_, font_, png_, svg_;
  std::array<PageAsset, 6> assets_;
  std::array<std::string_view, 1> hashes_{"'sha256-abc='"};
  std::array<DocumentScriptHashes, 1> documents_;
  PageAssetTable table_;
};

TEST_F(PageAssetsTest, requests_are_served_by_path_then_html_then_index_then_the_page) {
  struct Case {
    std::string name;
    std::string address;
    std::string key;
    std::string content_type;
  };
  const std::vector<Case> cases{
      {"root", "tarrow://localhost/", "/index.html", "text/html"},
      {"no path at all", "tarrow://localhost", "/index.html", "text/html"},
      {"html appended", "tarrow://localhost/index", "/index.html", "text/html"},
      {"script", "tarrow://localhost/assets/index.js", "/assets/index.js", "text/javascript"},
      {"query and fragment dropped", "tarrow://localhost/assets/a.css?v=2#top", "/assets/a.css", "text/css"},
      {"percent-decoded", "tarrow://localhost/assets/%61.css", "/assets/a.css", "text/css"},
      {"one trailing slash dropped", "tarrow://localhost/assets/index.js/", "/assets/index.js", "text/javascript"},
      {"unknown asset falls back to the page", "tarrow://localhost/assets/missing.js", "/index.html", "text/html"},
      {"font by its signature", "tarrow://localhost/assets/font.woff2", "/assets/font.woff2", "font/woff2"},
      {"png by its signature", "tarrow://localhost/assets/grain.png", "/assets/grain.png", "image/png"},
      {"svg by its extension", "tarrow://localhost/assets/logo.svg", "/assets/logo.svg", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto served = serve_page_asset(table_, kPolicy, c.address);
    ASSERT_TRUE(served.has_value());
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->content_type, c.content_type);
    EXPECT_EQ(served->content_security_policy.has_value(), c.key.ends_with(".html"));
  }
}

TEST_F(PageAssetsTest, the_document_gets_the_policy_with_the_script_hash_and_its_exact_bytes) {
  const auto served = serve_page_asset(table_, kPolicy, "tarrow://localhost/");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->bytes, "<!doctype html><html></html>");
  EXPECT_EQ(served->content_security_policy, "default-src 'none'; script-src 'self' 'sha256-abc='; img-src 'self'");
}

TEST_F(PageAssetsTest, a_damaged_stream_is_an_error_not_a_short_file) {
  std::vector<unsigned char> cut(html_.begin(), html_.end() - 2);
  const std::array damaged{PageAsset{"/index.html", cut}};
  const PageAssetTable table{damaged, {}, {}};
  EXPECT_EQ(serve_page_asset(table, kPolicy, "/").error(), PageAssetError::corrupt);
  const PageAssetTable empty{};
  EXPECT_EQ(serve_page_asset(empty, kPolicy, "/").error(), PageAssetError::not_found);
}

TEST(ContentType, binary_signatures_win_over_extensions_except_for_svg) {
  struct Case {
    std::string name;
    std::string key;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"html text", "/index.html", "<!doctype html>", "text/html"},
      {"text with a NUL byte is not taken for a signature", "/a.js", std::string("x\0y", 3), "text/javascript"},
      {"png named otherwise", "/a.bin", kPng, "image/png"},
      {"svg that starts like a png", "/a.svg", kPng, "image/svg+xml"},
      {"woff", "/f", "wOFFxxxx", "font/woff"},
      {"webp", "/i", "RIFF\1\2\3\4WEBPVP8 ", "image/webp"},
      {"unknown", "/data", "plain", "application/octet-stream"},
      {"empty file keeps its extension", "/empty.css", "", "text/css"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(content_type_for(c.key, c.bytes), c.expected);
  }
}

TEST(Policy, hashes_join_the_script_sources_wherever_the_directive_stands) {
  const std::array<std::string_view, 2> hashes{"'sha256-a='", "'sha256-b='"};
  EXPECT_EQ(policy_with_script_hashes("default-src 'none'; script-src 'self'; img-src 'self'", hashes),
            "default-src 'none'; script-src 'self' 'sha256-a=' 'sha256-b='; img-src 'self'");
  EXPECT_EQ(policy_with_script_hashes("script-src 'self'", hashes), "script-src 'self' 'sha256-a=' 'sha256-b='");
  EXPECT_EQ(policy_with_script_hashes("default-src 'none'", hashes),
            "default-src 'none'; script-src 'sha256-a=' 'sha256-b='");
  EXPECT_EQ(policy_with_script_hashes("default-src 'none'; script-src 'self'", {}),
            "default-src 'none'; script-src 'self'");
}

}  // namespace
}  // namespace tarrow
