// The files of the browser page, read into memory once at start: the page,
// its script and style, the terminal emulator and its font. Requests are
// answered from this table by exact name, so nothing a browser sends ever
// becomes a path on disk.
#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace bbs {

struct WebFile {
    std::string type;   // Content-Type
    std::string body;
};

class WebFiles {
public:
    // Reads every file of `dir` (not its subfolders). Throws std::runtime_error
    // naming what is missing or unreadable.
    static std::shared_ptr<const WebFiles> load(const std::filesystem::path& dir);
    // Where the build and `make install` put the page: share/orvane/web
    // beside the folder of the running program.
    static std::filesystem::path defaultdir();

    // The file for a request target ("/" is the page); nullptr when none.
    const WebFile* find(std::string_view target) const;

private:
    std::map<std::string, WebFile, std::less<>> files_;
};

}  // namespace bbs
