// Headless Chromium for the end-to-end tests: the driver process
// (tests/e2e/browser_driver.mjs, puppeteer-core) one command a line, and the
// steps of a browser caller's logon.
//
//   webtest::Browser web;                        // or Browser({"ORVANE_BROWSER_SPKI=..."})
//   web.run("open", "http://127.0.0.1:PORT/");
//   webtest::weblogon(web, "Webby");
#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace webtest {

// A JSON string of `s`, as the driver reads its argument.
std::string jsonstring(std::string_view s);

class Browser {
public:
    // False, with the reason, when there is no browser, node or puppeteer-core.
    static bool available(std::string& why);

    // `env`: further NAME=VALUE for the driver (ORVANE_BROWSER_SPKI: the
    // base64 SHA-256 of a test certificate's key, which Chromium is to trust).
    explicit Browser(std::vector<std::string> env = {});
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Sends one command; the answer's JSON, or a test failure and "".
    std::string run(const std::string& op, std::string_view arg, std::chrono::seconds limit = std::chrono::seconds(20));
    // As run, without recording a failure: {ok, answer or why}.
    std::pair<bool, std::string> command(const std::string& op, std::string_view arg, std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buf_;
};

// From the page's first question to the main prompt, registering `name`.
void weblogon(Browser& web, const std::string& name);

}  // namespace webtest
