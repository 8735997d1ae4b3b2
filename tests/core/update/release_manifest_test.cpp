#include "core/update/release_manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarrow {
namespace {

TEST(ReleaseManifest, the_platform_entry_gives_the_release_and_the_raw_text_is_kept) {
  const std::string raw = R"({"version":"0.2.0","notes":"Fixes","pub_date":"2026-01-01T00:00:00Z","platforms":{)"
                          R"("windows-x86_64":{"url":"https://u/w.exe","signature":"W"},)"
                          R"("linux-x86_64":{"url":"https://u/l.run","signature":"L"}}})";
  const auto release = read_release_manifest(raw);
  ASSERT_TRUE(release);
  ASSERT_TRUE(*release);
  EXPECT_EQ((*release)->version, "0.2.0");
  EXPECT_EQ((*release)->url, "https://u/l.run");
  EXPECT_EQ((*release)->signature, "L");
  EXPECT_EQ((*release)->notes, "Fixes");
  EXPECT_EQ((*release)->pub_date, "2026-01-01T00:00:00Z");
  EXPECT_EQ((*release)->raw_json, raw);
}

TEST(ReleaseManifest, a_manifest_without_this_platform_offers_nothing) {
  const auto release = read_release_manifest(
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://u/w","signature":"W"}}})");
  ASSERT_TRUE(release);
  EXPECT_FALSE(*release);
}

TEST(ReleaseManifest, unreadable_manifests_are_errors) {
  struct Case {
    std::string name;
    std::string raw;
    ManifestError error;
  };
  const std::vector<Case> cases{
      {"no JSON", "<html>", ManifestError::not_json},
      {"an array", "[]", ManifestError::not_json},
      {"no version", R"({"platforms":{}})", ManifestError::bad_version},
      {"a version that is no semantic version", R"({"version":"0.2","platforms":{}})", ManifestError::bad_version},
      {"a version that is a number", R"({"version":2,"platforms":{}})", ManifestError::bad_version},
      {"no platforms", R"({"version":"0.2.0"})", ManifestError::no_platforms},
      {"no signature", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://u/l"}}})",
       ManifestError::bad_platform},
      {"no url", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"L"}}})", ManifestError::bad_platform},
      {"a url that is no URL", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"u l","signature":"L"}}})",
       ManifestError::bad_platform},
      {"an entry that is no object", R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://u/l"}})",
       ManifestError::bad_platform},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto release = read_release_manifest(c.raw);
    ASSERT_FALSE(release);
    EXPECT_EQ(release.error(), c.error);
  }
}

}  // namespace
}  // namespace tarrow
