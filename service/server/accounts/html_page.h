#pragma once
// The account web pages' common frame: one self-contained French page (inline style, no script,
// nothing loaded from elsewhere) and the escaping of every value written into it.
#include <string>
#include <string_view>

#include <httplib.h>

namespace oravel::service {

// `text` safe inside HTML text and inside a quoted attribute value.
std::string escapeHtml(std::string_view text);

// Answers a whole page: `title` is plain text (escaped here), `body` is HTML already escaped.
// The answer is never cached, never framed and may load nothing but itself.
void answerPage(httplib::Response& response, int status, std::string_view title, std::string_view body);

// A 303 to `location` (a path of this service), so that reloading the next page sends no form again.
void redirectTo(httplib::Response& response, const std::string& location);

}  // namespace oravel::service
