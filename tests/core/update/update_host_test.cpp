#include "update_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "build_settings.hpp"
#include "core/update/minisign.hpp"
#include "support/eventually.hpp"

namespace tarrow::dev {
namespace {

struct Fetched {
  int status = 0;  // 0: the transfer broke
  std::string body;
  bool has_length = false;
};

Fetched fetch(const UpdateHost& host, const std::string& path) {
  httplib::Client client(host.url());
  const auto result = client.Get(path, {{"Accept", "application/octet-stream"}});
  if (!result) return {};
  return {result->status, result->body, result->has_header("Content-Length")};
}

nlohmann::json manifest_of(const UpdateHost& host) {
  const Fetched fetched = fetch(host, host.manifest_path());
  EXPECT_EQ(fetched.status, 200);
  return nlohmann::json::parse(fetched.body, nullptr, false);
}

// The package the manifest names, checked against `signer`'s key as the
// launcher checks it: the signature's outcome and its signed version.
struct Checked {
  std::expected<void, MinisignError> verified;
  std::optional<std::string> version;
};

Checked check_package(const nlohmann::json& manifest, const std::string& package, const MinisignSigner& signer) {
  const auto signature = read_minisign_signature(manifest["platforms"]["linux-x86_64"]["signature"].get<std::string>());
  if (!signature) return {std::unexpected(signature.error()), std::nullopt};
  const auto key = read_minisign_public_key(signer.public_key_text());
  return {verify_minisign(*key, *signature, package), signed_version(signature->trusted_comment)};
}

TEST(UpdateHost, serves_the_signed_release_a_test_offers) {
  const MinisignSigner signer;
  const MinisignSigner stranger;
  UpdateHost host("/tests/manifest.json");
  ASSERT_TRUE(host.start());
  EXPECT_EQ(fetch(host, host.manifest_path()).status, 404);
  EXPECT_EQ(fetch(host, host.package_path()).status, 404);
  const std::string package = "#!/bin/sh\necho 0.2.0\n";
  struct Case {
    std::string name;
    const MinisignSigner& signer;
    UpdateOffer offer;
    std::optional<MinisignError> error;
    std::optional<std::string> version;
  };
  const std::vector<Case> cases = {
      {"offered version", signer, {.version = "0.2.0", .package = package}, std::nullopt, "0.2.0"},
      {"legacy signature",
       signer,
       {.version = "0.2.0", .package = package, .form = MinisignForm::legacy},
       std::nullopt,
       "0.2.0"},
      {"another version signed",
       signer,
       {.version = "0.2.0", .package = package, .trusted_comment = "timestamp:1\tversion:0.2.1"},
       std::nullopt,
       "0.2.1"},
      {"no version signed",
       signer,
       {.version = "0.2.0", .package = package, .trusted_comment = "timestamp:1"},
       std::nullopt,
       std::nullopt},
      {"a key not among the launcher's",
       stranger,
       {.version = "0.2.0", .package = package},
       MinisignError::key_mismatch,
       "0.2.0"},
      {"malformed signature",
       signer,
       {.version = "0.2.0", .package = package, .signature = "bm90IGEgc2lnbmF0dXJl"},
       MinisignError::malformed,
       std::nullopt},
      {"tampered package",
       signer,
       {.version = "0.2.0", .package = package, .served_package = package + "rm -rf\n"},
       MinisignError::bad_signature,
       "0.2.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.offer(c.signer, c.offer);
    const nlohmann::json manifest = manifest_of(host);
    EXPECT_EQ(manifest["version"], "0.2.0");
    EXPECT_EQ(manifest["platforms"]["linux-x86_64"]["url"], host.url(host.package_path()));
    const Fetched downloaded = fetch(host, host.package_path());
    EXPECT_EQ(downloaded.status, 200);
    const Checked checked = check_package(manifest, downloaded.body, signer);
    if (c.error) {
      ASSERT_FALSE(checked.verified);
      EXPECT_EQ(checked.verified.error(), *c.error);
    } else {
      EXPECT_TRUE(checked.verified);
    }
    EXPECT_EQ(checked.version, c.version);
  }
  host.offer(signer, {.version = "0.2.0-beta.1", .package = package, .without_platform = true});
  const nlohmann::json manifest = manifest_of(host);
  EXPECT_EQ(manifest["version"], "0.2.0-beta.1");
  EXPECT_TRUE(manifest["platforms"].empty());
  EXPECT_EQ(host.requests(host.manifest_path()), cases.size() + 2);
}

TEST(UpdateHost, answers_the_package_by_its_rule) {
  const MinisignSigner signer;
  UpdateHost host;
  ASSERT_TRUE(host.start());
  EXPECT_EQ(host.manifest_path(), "/launcher/latest.json");
  const std::string package(40 * 1024 + 7, 'p');
  host.offer(signer, {.version = "0.2.0", .package = package});
  struct Case {
    std::string name;
    UpdateHostRule rule;
    Fetched expected;
  };
  const std::vector<Case> cases = {
      {"whole", {}, {200, package, true}},
      {"chunked", {.unstated_length = true}, {200, package, false}},
      {"missing", {.package_status = 404}, {404, "refused", true}},
      {"failing", {.package_status = 500}, {500, "refused", true}},
      {"cut short", {.cut_after = 20 * 1024}, {0, "", false}},
      {"chunked and cut short", {.unstated_length = true, .cut_after = 100}, {0, "", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.set_rule(c.rule);
    const Fetched fetched = fetch(host, host.package_path());
    EXPECT_EQ(fetched.status, c.expected.status);
    EXPECT_EQ(fetched.body, c.expected.body);
    EXPECT_EQ(fetched.has_length, c.expected.has_length);
  }
  host.set_rule({.manifest_status = 500});
  EXPECT_EQ(fetch(host, host.manifest_path()).status, 500);
  EXPECT_EQ(host.requests(host.package_path()), cases.size());
  EXPECT_EQ(host.accept_headers(host.package_path()).front(), "application/octet-stream");
}

TEST(UpdateHost, holds_the_manifest_and_pauses_the_package_until_released) {
  const MinisignSigner signer;
  UpdateHost host;
  ASSERT_TRUE(host.start());
  const std::string package(64 * 1024 + 3, 'p');
  constexpr std::size_t kPause = 20 * 1024 + 5;
  host.offer(signer, {.version = "0.2.0", .package = package});
  host.set_rule({.hold_manifest = true, .pause_after = kPause});
  auto manifest = std::async(std::launch::async, [&] { return fetch(host, host.manifest_path()); });
  std::atomic<std::size_t> received = 0;
  auto download = std::async(std::launch::async, [&] {
    httplib::Client client(host.url());
    std::string body;
    const auto result = client.Get(host.package_path(), [&](const char* data, std::size_t length) {
      body.append(data, length);
      received += length;
      return true;
    });
    return result && result->status == 200 ? body : std::string("broken");
  });
  ASSERT_TRUE(eventually([&] { return host.requests(host.manifest_path()) == 1 && received == kPause; }));
  EXPECT_EQ(manifest.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(received, kPause);
  // Each waits for its own release.
  host.release_package();
  EXPECT_EQ(download.get(), package);
  EXPECT_EQ(manifest.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  host.release_manifest();
  EXPECT_EQ(manifest.get().status, 200);
  // Released once, the rule lets later requests through.
  EXPECT_EQ(fetch(host, host.package_path()).body, package);
}

TEST(DemoUpdateHost, offers_this_version_or_the_next_signed_with_its_own_key) {
  EXPECT_EQ(next_patch_version("0.1.437"), "0.1.438");
  for (const bool offer_update : {false, true}) {
    SCOPED_TRACE(offer_update);
    DemoUpdateHost demo;
    ASSERT_TRUE(demo.start(offer_update));
    std::map<std::string, std::string> lines;
    std::istringstream text(demo.address_lines());
    for (std::string line; std::getline(text, line);) {
      const std::size_t equals = line.find('=');
      lines[line.substr(0, equals)] = line.substr(equals + 1);
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines["update_key"].size(), 152u);
    const auto key = read_minisign_public_key(lines["update_key"]);
    ASSERT_TRUE(key);

    httplib::Client client(lines["update"].substr(0, lines["update"].find("/launcher/")));
    const auto manifest_response = client.Get("/launcher/latest.json");
    ASSERT_TRUE(manifest_response);
    const nlohmann::json manifest = nlohmann::json::parse(manifest_response->body);
    const std::string version =
        offer_update ? next_patch_version(build::kLauncherVersion) : std::string(build::kLauncherVersion);
    EXPECT_EQ(manifest["version"], version);
    const auto& platform = manifest["platforms"]["linux-x86_64"];
    const std::string url = platform["url"];
    const auto package = client.Get(url.substr(url.find("/launcher/")));
    ASSERT_TRUE(package);
    EXPECT_TRUE(package->body.starts_with("#!/bin/sh\n"));
    const auto signature = read_minisign_signature(platform["signature"].get<std::string>());
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify_minisign(*key, *signature, package->body));
    EXPECT_EQ(signed_version(signature->trusted_comment), version);
  }
}

}  // namespace
}  // namespace tarrow::dev
