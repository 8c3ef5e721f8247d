#include "base/observed.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

using namespace qv;

TEST(Observed, NotifiesOnlyOnChangeButRunsAfterSetEveryTime) {
  int afterSets = 0;
  Observed<std::string> value("a", [&](const std::string&) { ++afterSets; });
  std::vector<std::string> seen;
  auto sub = value.observe([&](const std::string& v) { seen.push_back(v); });

  value = "a";
  value = "b";
  value = "b";
  value = "c";
  EXPECT_EQ(seen, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(afterSets, 4);

  sub.reset();
  value = "d";
  EXPECT_EQ(seen.size(), 2u);
}

TEST(Observed, VariantsCompareCaseAndPayloadPointersCompareIdentity) {
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  using SetupState = std::variant<std::monostate, Failed>;
  Observed<SetupState> state;
  int changes = 0;
  auto sub = state.observe([&](const SetupState&) { ++changes; });
  state = Failed{"x"};
  state = Failed{"x"};
  state = Failed{"y"};
  state = std::monostate{};
  EXPECT_EQ(changes, 3);

  int a = 1, b = 1;
  Observed<int*> ptr(&a);
  int ptrChanges = 0;
  auto sub2 = ptr.observe([&](int*) { ++ptrChanges; });
  ptr = &b;  // equal contents, other object
  EXPECT_EQ(ptrChanges, 1);
}
