/*
 * Checks how the grant for an install source is resolved, kept and renewed, mostly by counting the
 * list requests each step costs. Each test takes a first grant from a fresh cache and then asks
 * again, either plainly or by reporting the generation that was refused. Reporting the cached
 * generation starts a new resolution and raises the generation by one, while reporting an older
 * one gives back what the cache already holds. Failures are kept in the same way as grants.
 */
#include "core/install/install_source.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "store_fixture.hpp"

namespace tarrow {
namespace {

using namespace install_testing;

using InstallSourceTest = StoreTest;

// The status is what the first resolution must report, and a grant is expected exactly when it is
// kGrantHeld.
struct SourceCase {
  std::string name;
  std::function<void()> arrange;
  std::uint8_t status;
  std::size_t list_requests;
};

TEST_F(InstallSourceTest, the_first_source_uses_a_held_grant_or_says_why_there_is_none) {
  // Status 0 is expected where the answer is settled: a 401, no stored sign-in, or no grant for
  // this group. Status 1 is expected where nothing usable came back, as with a 503 or an
  // unreachable host.
  const std::vector<SourceCase> cases = {
      {"a grant held for the group", [this] { hold_grant(); }, kGrantHeld, 0},
      {"no grant held: the lists are fetched for one", [] {}, kGrantHeld, 1},
      {"the launcher API refuses the token", [this] { api.set_reply({.status = 401}); }, 0, 1},
      {"the launcher API answers 503", [this] { api.set_reply({.status = 503}); }, 1, 1},
      {"the launcher API can't be reached", [this] { use_api("http://127.0.0.1:1/lists"); }, 1, 0},
      {"the sign-in domain can't be reached",
       [this] { switch_tokens->set(std::unexpected(AccessTokenError{.unreachable = true})); }, 1, 0},
      {"no stored sign-in", [this] { switch_tokens->set(std::unexpected(AccessTokenError{.unreachable = false})); }, 0,
       0},
      {"an answer without a grant for the group", [this] { answer_with_grants({}); }, 0, 1},
      {"an answer with another group's grant only", [this] { answer_with_grants({store.grant("na")}); }, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so the reply, token, grants and URL are set back before arrange
    // overrides one of them.
    api.set_reply({});
    switch_tokens->set(std::string(kTestToken));
    answer_with_grants({store.grant(kGroup)});
    use_api(api.url("/lists"));
    c.arrange();
    // Counted after arrange, so that requests made while arranging don't add to the case's number.
    const std::size_t requests_before = api.list_requests();

    auto cache = new_cache();
    const SourceGrant first = source(*cache);
    EXPECT_EQ(first.status, c.status);
    EXPECT_EQ(first.generation, 0U);
    EXPECT_EQ(first.grant.has_value(), c.status == kGrantHeld);
    if (first.grant) {
      EXPECT_EQ(first.grant->group, kGroup);
      EXPECT_EQ(first.grant->base, store.base(kGroup));
      EXPECT_EQ(first.grant->cookies, store.cookie_text(kGroup));
    }
    EXPECT_EQ(api.list_requests() - requests_before, c.list_requests);

    // What the first resolution gave, grant or failure, holds for the job.
    api.set_reply({});
    answer_with_grants({store.grant(kGroup)});
    // After a 401, a 503 or a missing grant, a new resolution would now succeed, so an unchanged
    // status and count show that the failure was kept.
    const SourceGrant again = source(*cache);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.grant, first.grant);
    EXPECT_EQ(api.list_requests() - requests_before, c.list_requests);
  }
}

TEST_F(InstallSourceTest, refusals_of_one_grant_fetch_a_new_one_once) {
  hold_grant();
  auto cache = new_cache();
  const SourceGrant old_grant = source(*cache);
  ASSERT_TRUE(old_grant.grant);
  // The new cookie is what tells the renewed grant from the old one further down.
  store.renew_cookie(kGroup);
  answer_with_grants({store.grant(kGroup)});
  const std::size_t before = api.list_requests();
  const int tokens_before = switch_tokens->calls;

  // The first refusal of generation 0 fetches anew, with a new access token.
  EXPECT_EQ(status(*cache, 0), kGrantHeld);
  EXPECT_EQ(api.list_requests(), before + 1);
  EXPECT_EQ(switch_tokens->calls, tokens_before + 1);
  // Another download refused with the same old grant takes the new one as is.
  EXPECT_EQ(status(*cache, 0), kGrantHeld);
  EXPECT_EQ(api.list_requests(), before + 1);

  const SourceGrant renewed = source(*cache);
  ASSERT_TRUE(renewed.grant);
  EXPECT_EQ(renewed.generation, 1U);
  EXPECT_EQ(renewed.grant->cookies, store.cookie_text(kGroup));
  EXPECT_NE(renewed.grant->cookies, old_grant.grant->cookies);

  // A refusal of the new grant is forced past the grant the state holds; a
  // failure then is what the job keeps.
  api.set_reply({.status = 503});
  EXPECT_EQ(status(*cache, 1), 1);
  EXPECT_EQ(api.list_requests(), before + 2);
  const SourceGrant failed = source(*cache);
  EXPECT_FALSE(failed.grant);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.generation, 2U);
  // Generation 1 is now behind the cached generation 2, so the stored failure comes back without a
  // third request.
  EXPECT_EQ(status(*cache, 1), 1);
  EXPECT_EQ(api.list_requests(), before + 2);
}

TEST_F(InstallSourceTest, refusals_that_come_together_wait_for_one_resolution) {
  hold_grant();
  auto cache = new_cache();
  ASSERT_TRUE(source(*cache).grant);
  const std::size_t before = api.list_requests();
  // The stall holds the first resolution open until release_stalls, so the second refusal arrives
  // while it is still running.
  api.set_reply({.stall = 20s});

  auto first = asio::co_spawn(app->runtime().executor(), install_source_status(*cache, 0), asio::use_future);
  ASSERT_TRUE(eventually([&] { return api.list_requests() == before + 1; }));
  auto second = asio::co_spawn(app->runtime().executor(), install_source_status(*cache, 0), asio::use_future);
  // A timeout here means the second caller is waiting and was not handed the refused grant.
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  api.release_stalls();

  EXPECT_EQ(first.get(), kGrantHeld);
  EXPECT_EQ(second.get(), kGrantHeld);
  EXPECT_EQ(api.list_requests(), before + 1);
}

}  // namespace
}  // namespace tarrow
