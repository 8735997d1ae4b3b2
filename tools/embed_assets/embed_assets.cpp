// Build step: turns the page's build output into a C++ source file holding
// every file Brotli-compressed, sorted by path, with the script hashes that
// the content security policy needs. Also embeds single files as byte arrays.
//
//   embed_assets page <dist folder> <output.cpp>
//   embed_assets blob <file> <symbol> <output.cpp>
//
// The output is rewritten only when its text changes, so an unchanged page
// costs no recompilation.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_if_changed(const fs::path& path, const std::string& text) {
  if (auto old = read_whole(path); old && *old == text) return true;
  std::error_code ignored;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return false;
  }
  fs::rename(temporary, path, ignored);
  return !ignored;
}

bool ends_with_any(std::string_view name, std::initializer_list<std::string_view> endings) {
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view e) { return name.ends_with(e); });
}

std::optional<std::string> brotli_compress(const std::string& input, std::string_view name) {
  const BrotliEncoderMode mode = ends_with_any(name, {".woff2", ".woff"}) ? BROTLI_MODE_FONT
                                 : ends_with_any(name, {".html", ".js", ".css", ".svg", ".json", ".txt"})
                                     ? BROTLI_MODE_TEXT
                                     : BROTLI_MODE_GENERIC;
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string output(size, '\0');
  // The one-shot encoder falls back to uncompressed meta-blocks by itself
  // when the input does not compress (fonts, PNG).
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(output.data()))) {
    return std::nullopt;
  }
  output.resize(size);
  return output;
}

std::string csp_sha256(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_sha256(), nullptr);
  std::string base64(4 * ((length + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
  base64.resize(static_cast<std::size_t>(written));
  return "'sha256-" + base64 + "'";
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The contents of every <script> element without a src attribute: the
// inline scripts whose hashes the document's policy must list.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const std::size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string_view tag(folded.data() + at, tag_end - at);
    const std::size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string_view::npos) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string cpp_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void append_byte_array(std::ostringstream& out, std::string_view symbol, std::string_view bytes) {
  out << "alignas(16) constexpr unsigned char " << symbol << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) out << "\n";
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  // A zero-length array is not allowed; an empty file still gets one byte
  // that its recorded size leaves out.
  if (bytes.empty()) out << "0";
  out << "\n};\n";
}

struct Entry {
  std::string key;
  std::string stored;
};

int embed_page(const fs::path& dist, const fs::path& output) {
  std::vector<fs::path> files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(dist, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (error) {
    std::cerr << "embed_assets: can't read " << dist << ": " << error.message() << "\n";
    return 1;
  }
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> document_hashes;
  for (const fs::path& file : files) {
    const auto content = read_whole(file);
    if (!content) {
      std::cerr << "embed_assets: can't read " << file << "\n";
      return 1;
    }
    const std::string key = "/" + fs::relative(file, dist).generic_string();
    auto stored = brotli_compress(*content, key);
    if (!stored) {
      std::cerr << "embed_assets: can't compress " << file << "\n";
      return 1;
    }
    if (key.ends_with(".js") || key.ends_with(".mjs")) script_hashes.push_back(csp_sha256(*content));
    if (key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const std::string& script : inline_scripts(*content)) hashes.push_back(csp_sha256(script));
      document_hashes.emplace_back(key, std::move(hashes));
    }
    entries.push_back({key, std::move(*stored)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::sort(script_hashes.begin(), script_hashes.end());
  std::sort(document_hashes.begin(), document_hashes.end());

  std::ostringstream out;
  out << "// Generated by tools/embed_assets from the page's build output; do not edit.\n"
      << "#include \"core/shell/page_assets.hpp\"\n\nnamespace tarrow::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < entries.size(); ++i)
    append_byte_array(out, "kStored" + std::to_string(i), entries[i].stored);
  out << "\nconstexpr PageAsset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out << "    {" << cpp_string_literal(entries[i].key) << ", {kStored" << i << ", " << entries[i].stored.size()
        << "}},\n";
  }
  if (entries.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconstexpr std::string_view kScriptHashes[] = {\n";
  for (const std::string& hash : script_hashes) out << "    " << cpp_string_literal(hash) << ",\n";
  out << "    \"\",\n};\n\n";
  for (std::size_t i = 0; i < document_hashes.size(); ++i) {
    out << "constexpr std::string_view kDocumentHashes" << i << "[] = {\n";
    for (const std::string& hash : document_hashes[i].second) out << "    " << cpp_string_literal(hash) << ",\n";
    out << "    \"\",\n};\n";
  }
  out << "\nconstexpr DocumentScriptHashes kDocuments[] = {\n";
  for (std::size_t i = 0; i < document_hashes.size(); ++i) {
    out << "    {" << cpp_string_literal(document_hashes[i].first) << ", {kDocumentHashes" << i << ", "
        << document_hashes[i].second.size() << "}},\n";
  }
  if (document_hashes.empty()) out << "    {\"\", {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "PageAssetTable page_asset_table() {\n"
      << "  return PageAssetTable{{kAssets, " << entries.size() << "}, {kScriptHashes, " << script_hashes.size()
      << "}, {kDocuments, " << document_hashes.size() << "}};\n}\n\n}  // namespace tarrow::generated\n";
  if (!write_if_changed(output, out.str())) {
    std::cerr << "embed_assets: can't write " << output << "\n";
    return 1;
  }
  return 0;
}

int embed_blob(const fs::path& file, std::string_view symbol, const fs::path& output) {
  const auto content = read_whole(file);
  if (!content) {
    std::cerr << "embed_assets: can't read " << file << "\n";
    return 1;
  }
  std::ostringstream out;
  out << "// Generated by tools/embed_assets; do not edit.\n#include <cstddef>\n#include <span>\n\n"
      << "namespace tarrow::generated {\nnamespace {\n\n";
  append_byte_array(out, "kBytes", *content);
  out << "\n}  // namespace\n\nstd::span<const unsigned char> " << symbol << "() { return {kBytes, " << content->size()
      << "}; }\n\n}  // namespace tarrow::generated\n";
  if (!write_if_changed(output, out.str())) {
    std::cerr << "embed_assets: can't write " << output << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "page") return embed_page(args[1], args[2]);
  if (args.size() == 4 && args[0] == "blob") return embed_blob(args[1], args[2], args[3]);
  std::cerr << "usage: embed_assets page <dist folder> <output.cpp>\n"
               "       embed_assets blob <file> <symbol> <output.cpp>\n";
  return 2;
}
