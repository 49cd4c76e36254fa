#include "result/result.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace brindle {
namespace {

enum class Why { gone, late };

TEST(Result, ASuccessCarriesItsValueAndNoFailure) {
  const Result<std::string, Why> success(std::string("reply"));
  EXPECT_TRUE(success.ok());
  EXPECT_EQ(success.value(), "reply");
  EXPECT_FALSE(success.failed_with(Why::gone));
  EXPECT_FALSE(success.failed_with(Why::late));
  EXPECT_THROW((void)success.error(), std::bad_variant_access);

  const Result<std::string, Why> failure(Why::late);
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.error(), Why::late);
  EXPECT_TRUE(failure.failed_with(Why::late));
  EXPECT_FALSE(failure.failed_with(Why::gone));
  EXPECT_THROW((void)failure.value(), std::bad_variant_access);
}

TEST(Result, AValueAndAnErrorOfOneTypeStayApart) {
  // A text is a success; a text marked as a failure is a failure.
  const Result<std::string, std::string> fulfilled(std::string("text"));
  const Result<std::string, std::string> rejected(Failure{std::string("text")});
  EXPECT_TRUE(fulfilled.ok());
  EXPECT_EQ(fulfilled.value(), "text");
  EXPECT_FALSE(rejected.ok());
  EXPECT_EQ(rejected.error(), "text");
}

TEST(Result, NothingToGiveOrADescribedError) {
  const Result<void> done;
  EXPECT_TRUE(done.ok());
  const Result<void> failed = Error{"cannot start"};
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "cannot start");
  Result<int> moved = Error{"none"};
  EXPECT_EQ(std::move(moved).error().message, "none");
  Result<std::string> taken(std::string("value"));
  const std::string value = std::move(taken).value();
  EXPECT_EQ(value, "value");
}

}  // namespace
}  // namespace brindle
