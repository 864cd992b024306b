#pragma once
// A headless Chromium driven through chromedriver (W3C WebDriver, JSON over HTTP on loopback),
// for tests of the account web pages. The driver runs in a process group of its own on a free
// loopback port, the browser with its profile in a folder of the test; both end with the object.
#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.h"

namespace oravel::testing {

class WebDriver {
 public:
  // Throws std::runtime_error when the driver or the browser does not start.
  explicit WebDriver(const std::filesystem::path& profileFolder);
  ~WebDriver();  // ends the browser session, then the driver's whole process group
  WebDriver(const WebDriver&) = delete;
  WebDriver& operator=(const WebDriver&) = delete;

  void open(const std::string& url);
  std::string currentUrl();
  std::string pageSource();

  // Waits (polling, up to `timeout`) for an element matching the CSS selector and returns its
  // WebDriver id; throws with the page's source when none appears.
  std::string find(const std::string& css, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string text(const std::string& css);
  void type(const std::string& css, const std::string& text);  // replaces the field's content
  void click(const std::string& css);
  // Waits until the page's heading (<h1>) reads `heading`; throws with the page's source otherwise.
  void waitForHeading(const std::string& heading, std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);
  std::string sessionPath(const std::string& rest) const { return "/session/" + session_ + rest; }
  void stopDriver();

  std::string endpoint_;  // "http://127.0.0.1:<port>"
  std::string session_;
  platform::Process driver_;
};

}  // namespace oravel::testing
