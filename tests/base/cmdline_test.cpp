/*
 * Compares the exact text quoteArg gives for single arguments with blanks, tabs, quotes and
 * backslashes.
 */
#include "base/cmdline.h"

#include <gtest/gtest.h>

namespace orvix {
namespace {

TEST(QuoteArg, ReadsBackAsOneArgument) {
  // Backslashes double only before a quote, the closing one included: the two in a\\"b become
  // four, plus one for the quote.
  const std::pair<std::string, std::string> cases[] = {
      {R"(C:\Program Files\Orvix\orvix-node.exe)", R"("C:\Program Files\Orvix\orvix-node.exe")"},
      {R"(C:\Orvix\orvix-node.exe)", R"(C:\Orvix\orvix-node.exe)"},
      {"", R"("")"},
      {"a\tb", "\"a\tb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\dir with blank\)", R"("C:\dir with blank\\")"},
      {R"(a\\"b)", R"("a\\\\\"b")"},
      {R"(no\\blank)", R"(no\\blank)"},
      {"--data=D:\\node data", "\"--data=D:\\node data\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(quoteArg(arg), want) << arg;
}

}  // namespace
}  // namespace orvix
