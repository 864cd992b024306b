/*
 * Checks that escapeHtml handles plain, empty, tag, attribute-breaking and already escaped input.
 * Also checks that answerPage sets its no-store, no-frame and content policy headers and escapes
 * the title.
 */
#include "service/server/accounts/html_page.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlPage, EscapesTextAndAttributeCharacters) {
  // The last case shows that escaping is not idempotent: an existing entity is escaped again.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"Élodie_42", "Élodie_42"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onfocus='x' a=\"", "&quot; onfocus=&#39;x&#39; a=&quot;"},
      {"&amp;", "&amp;amp;"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(oravel::service::escapeHtml(text), escaped) << text;
}

TEST(HtmlPage, PagesLoadNothingFromElsewhereAndAreNeverFramedOrCached) {
  httplib::Response response;
  oravel::service::answerPage(response, 200, "Titre <b>", "<p>corps</p>");
  EXPECT_EQ(response.get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(response.get_header_value("X-Frame-Options"), "DENY");
  EXPECT_NE(response.get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  EXPECT_NE(response.body.find("<title>Titre &lt;b&gt; · Oravel Games</title>"), std::string::npos);
  EXPECT_EQ(response.body.find("<script"), std::string::npos);
  // Searches the whole page, so any "http" text added to a title or body here would also make this
  // fail.
  EXPECT_EQ(response.body.find("http"), std::string::npos) << "no outside resource";
}

}  // namespace
