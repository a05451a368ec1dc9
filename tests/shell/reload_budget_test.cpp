#include "platform/shell/core/reload_budget.h"

#include <gtest/gtest.h>

namespace vq::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReloadBudget, AllowsThreeReloadsWithinAnyMinute) {
  const ReloadBudget::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    bool allowed;
  };
  // The three reloads in a row are allowed; the fourth within the same
  // minute is not, nor are later ones until the first leaves the minute.
  const Step steps[] = {
      {0ms, true},       {100ms, true},      {200ms, true},     {300ms, false},
      {59'999ms, false}, {60'000ms, true},   {60'050ms, false}, {60'100ms, true},
      {60'200ms, true},  {61'000ms, false},  {200'000ms, true}, {200'001ms, true},
      {200'002ms, true}, {200'003ms, false},
  };
  ReloadBudget budget;
  for (const auto& step : steps)
    EXPECT_EQ(budget.take(t0 + step.at), step.allowed) << step.at.count();
}

}  // namespace
}  // namespace vq::shell
