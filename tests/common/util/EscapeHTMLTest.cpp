/*
 * Checks that EscapeHTML turns <, >, &, and double and single quotes into entities, escapes an
 * existing entity again, and leaves plain and UTF-8 text as it is.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/util/EscapeHTML.h"

TEST(EscapeHTML, MarkupCharactersBecomeEntities) {
  const struct {
    const char* text;
    const char* html;
  } cases[] = {
      {"", ""},
      {"Front door 1", "Front door 1"},
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"a & b \"c\"", "a &amp; b &quot;c&quot;"},
      {"&amp;", "&amp;amp;"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(EscapeHTML(c.text)), c.html) << c.text;
}
