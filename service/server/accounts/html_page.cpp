/*
 * Builds the HTML frame of the account pages. escapeHtml replaces the five characters that could
 * end HTML text or a quoted attribute. answerPage wraps an already escaped body in one page and
 * sets strict headers on it. redirectTo answers form posts with a redirect, so reloading the next
 * page does not post again.
 */
#include "service/server/accounts/html_page.h"

namespace oravel::service {
namespace {

// Inlined into every page, because the policy set in answerPage allows inline style and nothing
// loaded from elsewhere.
constexpr std::string_view style =
    "body{font-family:sans-serif;background:#14161b;color:#e8e6e1;margin:0}"
    "main{max-width:30rem;margin:3rem auto;padding:2rem;background:#1f232b;border-radius:8px}"
    "h1{font-size:1.4rem;margin-top:0}"
    "label{display:block;margin:.8rem 0 .3rem}"
    "input[type=text],input[type=password],input[type=email]{width:100%;box-sizing:border-box;padding:.5rem;"
    "font-size:1rem;border-radius:4px;border:1px solid #555;background:#111;color:#eee}"
    "button{margin:1rem .5rem 0 0;padding:.6rem 1rem;font-size:1rem;border-radius:4px;border:0;"
    "background:#c9853a;color:#111;cursor:pointer}"
    "button.secondary{background:#555;color:#eee}"
    ".error{color:#ff8a80}.notice{color:#a5d6a7}.warning{color:#ffcc80}"
    ".code{font-family:monospace;letter-spacing:.2em}"
    "#revision{letter-spacing:0;overflow-wrap:anywhere;word-break:break-all}"
    "pre{white-space:pre-wrap;background:#111;padding:1rem;border-radius:4px;max-height:20rem;overflow:auto}"
    "a{color:#e0a860}";

}  // namespace

std::string escapeHtml(std::string_view text) {
  std::string escaped;
  // The result is at least as long as the input, since each escaped character only makes it
  // longer.
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      // Every other byte, including each byte of UTF-8 text such as "É", is copied unchanged;
      // "a<b" becomes "a&lt;b".
      default: escaped += c;
    }
  }
  return escaped;
}

void answerPage(httplib::Response& response, int status, std::string_view title, std::string_view body) {
  response.status = status;
  response.set_header("Cache-Control", "no-store");
  // default-src 'none' blocks scripts, images and fonts, and form-action 'self' keeps form posts
  // on this origin.
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                      "base-uri 'none'");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("X-Content-Type-Options", "nosniff");
  response.set_header("Referrer-Policy", "no-referrer");
  std::string page = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
  page += escapeHtml(title);
  page += " · Oravel Games</title><style>";
  page += style;
  page += "</style></head><body><main><h1>";
  page += escapeHtml(title);
  page += "</h1>\n";
  // Inserted as it is, so callers must escape every value they put in the body.
  page += body;
  page += "\n</main></body></html>\n";
  response.set_content(page, "text/html; charset=utf-8");
}

void redirectTo(httplib::Response& response, const std::string& location) {
  // A 303 makes the browser fetch the location with GET.
  response.status = 303;
  response.set_header("Cache-Control", "no-store");
  response.set_header("Location", location);
  response.set_content("", "text/plain");
}

}  // namespace oravel::service
