#include "core/shell/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarrow {
namespace {

constexpr unsigned int kFlags = CURLU_NON_SUPPORT_SCHEME;

// libcurl reads C strings: a NUL would end either text early and make
// another address than the one given.
TEST(ResolveUrlReference, resolves_against_the_base_and_refuses_a_nul) {
  struct Case {
    std::string name;
    std::string base;
    std::string reference;
    std::optional<std::string> resolved;
  };
  const std::vector<Case> cases = {
      {"a relative path", "https://store.example/clients/eu/", "files/ab", "https://store.example/clients/eu/files/ab"},
      {"an absolute path keeps scheme, host and port", "http://127.0.0.1:9/a/b?q=1", "/ticket",
       "http://127.0.0.1:9/ticket"},
      {"an absolute address replaces the base", "https://store.example/x/", "https://other.example/y",
       "https://other.example/y"},
      {"a NUL in the reference", "https://store.example/clients/eu/", std::string("files/ab\0/../../x", 17),
       std::nullopt},
      {"a NUL in the base", std::string("https://store.example/\0x/", 25), "files/ab", std::nullopt},
      {"a base that is no address", "not an address", "files/ab", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_url_reference(c.base, c.reference, kFlags), c.resolved);
  }
}

}  // namespace
}  // namespace tarrow
